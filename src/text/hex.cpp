/*
 * Writes hex digits from two digit tables chosen by case. hex_number builds its digits from the
 * low end, zero-pads them on the left to the width and adds "0x".
 */
#include "text/hex.hpp"

namespace kelp {

namespace {

char digit(unsigned value, HexCase letters) {
  constexpr const char* LOWER = "0123456789abcdef";
  constexpr const char* UPPER = "0123456789ABCDEF";
  // Only the low four bits choose the digit, so append_hex_byte can pass the whole byte for its
  // second digit.
  return (letters == HexCase::upper ? UPPER : LOWER)[value & 0x0F];
}

}  // namespace

void append_hex_byte(std::string& text, std::uint8_t byte, HexCase letters) {
  text += digit(byte >> 4, letters);
  text += digit(byte, letters);
}

std::string hex_number(std::uint64_t value, HexCase letters, std::size_t width) {
  std::string digits;
  // The loop runs at least once, so zero gives 0x0; the width only pads, e.g. 0x12345 with width 2
  // keeps all five digits.
  do {
    digits.insert(digits.begin(), digit(static_cast<unsigned>(value & 0x0F), letters));
    value >>= 4;
  } while (value != 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "0x" + digits;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes, HexCase letters) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) append_hex_byte(text, byte, letters);
  return text;
}

}  // namespace kelp
