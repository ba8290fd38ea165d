/*
 * libFuzzer entry: each input goes whole, as a span, to run_roundtrip.
 */
#include <cstddef>
#include <cstdint>

#include "reader_properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelp::fuzz::run_roundtrip({data, size});
  return 0;
}
