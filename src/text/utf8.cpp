/*
 * Decodes one UTF-8 sequence at a time: the lead byte fixes the length and the smallest code point
 * allowed at it, each continuation byte adds six bits, and overlong, surrogate or out-of-range
 * results are refused. is_valid runs decode over the text, skipping eight ASCII bytes at a time.
 */
#include "text/utf8.hpp"

#include <cstring>

namespace kelp::utf8 {

namespace {

bool is_continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::optional<Decoded> decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  // 0x7F >> length keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. E.g.
  // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (!is_continuation(byte)) return std::nullopt;
    code_point = code_point << 6 | (byte & 0x3F);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  // The minimum refuses overlong forms, e.g. C0 80 decodes to 0 below 0x80. The upper bound
  // refuses leads F5..F7, which pass the length test but reach at least 0x140000.
  if (code_point < minimum || code_point > 0x10FFFF || surrogate) return std::nullopt;
  return Decoded{code_point, length};
}

bool is_valid(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    std::uint64_t word;
    // memcpy reads eight bytes at any alignment; no high bit set in the word means all eight are
    // ASCII.
    if (i + 8 <= n && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080) == 0)) {
      i += 8;
      continue;
    }
    const auto decoded = decode(text.substr(i));
    if (!decoded) return false;
    i += decoded->length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace kelp::utf8
