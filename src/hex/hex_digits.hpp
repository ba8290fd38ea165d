// Hexadecimal digits of Intel HEX records.
#pragma once

#include <cstdint>
#include <string>

namespace kelp::hex {

// The value of a digit of either case; -1 for any other character.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two upper-case digits appended to `text`.
inline void append_byte(std::string& text, std::uint8_t byte) {
  constexpr const char* DIGITS = "0123456789ABCDEF";
  text += DIGITS[byte >> 4];
  text += DIGITS[byte & 0x0F];
}

// "0x" and upper-case digits, as few as the value needs: 0x9000.
std::string address_text(std::uint64_t address);

}  // namespace kelp::hex
