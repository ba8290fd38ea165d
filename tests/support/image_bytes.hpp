// Helpers for tests that compare image bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::test {

using Bytes = std::vector<std::uint8_t>;

// "FE FF 0a" -> {0xFE, 0xFF, 0x0A}; blanks and line breaks are ignored.
Bytes from_hex(std::string_view hex);
// {0xFE, 0xFF} -> "FE FF"
std::string to_hex(std::span<const std::uint8_t> bytes);
Bytes repeat(std::uint8_t byte, std::size_t count);
// `size` bytes that differ from one position and one seed to the next.
Bytes pattern(std::size_t size, unsigned seed);
// The bytes as text, such as a file's or a program's output.
inline std::string text_of(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}
Bytes concat(std::initializer_list<Bytes> parts);

// Slot `slot` (0..127) of page `page` of an image.
std::span<const std::uint8_t> slot(std::span<const std::uint8_t> image, std::size_t page,
                                   std::size_t slot);
// Entry n (0..125) of page `page`.
std::span<const std::uint8_t> entry(std::span<const std::uint8_t> image, std::size_t page,
                                    std::size_t n);

}  // namespace kelp::test
