/*
 * Runs srec_cat in the scratch directory to convert between raw binary and Intel HEX, giving the
 * tests an outside reference for the HEX reader and writer. Each conversion writes a fixed-name
 * file (srec.hex or srec.bin) in `dir` and reads it back, so a later call in the same directory
 * overwrites it. A failed run counts as a test failure rather than throwing.
 */
#include "srecord.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kelp::test {

namespace {

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

void expect_ran(const RunResult& result) {
  EXPECT_EQ(result.status, 0) << "srec_cat failed: " << result.err;
}

}  // namespace

std::string srec_cat_path() {
  // Only these two install locations are checked, not PATH.
  for (const char* path : {"/usr/bin/srec_cat", "/usr/local/bin/srec_cat"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

std::string srec_hex_of(const ScratchDir& dir, const std::string& bin, std::uint32_t address,
                        std::size_t record_size) {
  const RunResult result =
      run_program(srec_cat_path(),
                  {bin, "-binary", "-offset", number(address), "-o", "srec.hex", "-intel",
                   "-Output_Block_Size", number(record_size)},
                  dir.path());
  expect_ran(result);
  const Bytes text = dir.read("srec.hex");
  return {text.begin(), text.end()};
}

Bytes srec_binary_of(const ScratchDir& dir, const std::string& hex, std::uint32_t address,
                     std::uint64_t size) {
  // The fill covers [address, address + size) with 0xFF, and the negative offset moves it back to
  // zero; address 0x9000 and size 0x6000 give a 0x6000-byte file.
  const RunResult result = run_program(
      srec_cat_path(),
      {hex, "-intel", "-fill", "0xFF", number(address), number(address + size), "-offset",
       std::string("-").append(number(address)), "-o", "srec.bin", "-binary"},
      dir.path());
  expect_ran(result);
  return dir.read("srec.bin");
}

}  // namespace kelp::test
