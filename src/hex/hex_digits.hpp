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

}  // namespace kelp::hex
