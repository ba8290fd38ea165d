/*
 * libFuzzer entry: each input goes whole, as a span, to run_intel_hex.
 */
#include <cstddef>
#include <cstdint>

#include "properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelp::fuzz::run_intel_hex({data, size});
  return 0;
}
