// Debian's srec_cat (package srecord), the Intel HEX reference the tests
// hold the HEX reader and writer to.
#pragma once

#include <cstdint>
#include <string>

#include "image_bytes.hpp"
#include "run_tool.hpp"

namespace kelp::test {

// The path of srec_cat; empty when it is not installed (scripts/setup.sh
// installs it).
std::string srec_cat_path();

// srec_cat's Intel HEX of the file `bin` in `dir`, placed at `address`, with
// `record_size` data bytes a record.
std::string srec_hex_of(const ScratchDir& dir, const std::string& bin, std::uint32_t address,
                        std::size_t record_size);

// srec_cat's binary of the partition of `size` bytes at `address` that the
// Intel HEX file `hex` in `dir` holds, 0xFF where it holds nothing.
Bytes srec_binary_of(const ScratchDir& dir, const std::string& hex, std::uint32_t address,
                     std::uint64_t size);

}  // namespace kelp::test
