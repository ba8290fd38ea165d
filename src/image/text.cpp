#include "text.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace kelp {

namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes of its UTF-8 form
};

// Stands for a byte that starts no well-formed sequence; it is no white space.
constexpr CodePoint NOT_UTF8{0xFFFD, 1};

// The well-formed UTF-8 sequence at the start of `text`, if there is one
// (no overlong forms, surrogates or code points above U+10FFFF).
std::optional<CodePoint> decode_first(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t length;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  char32_t cp = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if (!is_continuation(next)) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return CodePoint{cp, length};
}

CodePoint code_point_at(std::string_view text, std::size_t start) {
  return decode_first(text.substr(start)).value_or(NOT_UTF8);
}

// The code point that ends at `end` (exclusive) and starts at `begin` or later.
CodePoint code_point_before(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end - begin; ++length) {
    const auto cp = decode_first(text.substr(end - length, length));
    if (cp && cp->length == length) return *cp;
  }
  return NOT_UTF8;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    std::uint64_t word;
    if (i + 8 <= n && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080) == 0)) {
      i += 8;
      continue;
    }
    const auto cp = decode_first(text.substr(i));
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

// Bytes that are not UTF-8 are kept: they count as characters other than white space.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint cp = code_point_at(text, begin);
    if (!is_white_space(cp.value)) break;
    begin += cp.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const CodePoint cp = code_point_before(text, begin, end);
    if (!is_white_space(cp.value)) break;
    end -= cp.length;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_ascii_space(std::string_view bytes) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t begin = 0;
  while (begin < bytes.size() && is_space(bytes[begin])) ++begin;
  std::size_t end = bytes.size();
  while (end > begin && is_space(bytes[end - 1])) --end;
  return bytes.substr(begin, end - begin);
}

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  std::string_view shown = text;
  if (text.size() > max_bytes) {
    std::size_t cut = max_bytes - 3;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    shown = text.substr(0, cut);
  }
  // A message travels as a C string: a zero byte would cut it short.
  std::string out;
  out.reserve(shown.size() + 3);
  for (const char c : shown) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  if (shown.size() < text.size()) out += "...";
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "`";
  out += excerpt(text);
  out += '`';
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

}  // namespace kelp
