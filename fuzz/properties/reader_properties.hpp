// The properties of the reading side's fuzz targets; replayed on their
// corpora by the tests like those of properties.hpp.
#pragma once

#include <cstdint>
#include <span>

namespace kelp::fuzz {

// Arbitrary bytes through the reader, the verifier, the dumps and the
// export: nothing breaks, and what the content holds and the work it takes
// stay within a constant times the size of the input.
void run_reader(std::span<const std::uint8_t> input);
// Rows as fuzz_generate reads them: the image they build, exported and
// built again, is the same image.
void run_roundtrip(std::span<const std::uint8_t> input);

}  // namespace kelp::fuzz
