#include "text/text.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "text/utf8.hpp"

namespace kelp {

namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

using CodePoint = utf8::Decoded;

// Stands for a byte that starts no well-formed sequence; it is no white space.
constexpr CodePoint NOT_UTF8{0xFFFD, 1};

CodePoint code_point_at(std::string_view text, std::size_t start) {
  return utf8::decode(text.substr(start)).value_or(NOT_UTF8);
}

// The code point that ends at `end` (exclusive) and starts at `begin` or later.
CodePoint code_point_before(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end - begin; ++length) {
    const auto cp = utf8::decode(text.substr(end - length, length));
    if (cp && cp->length == length) return *cp;
  }
  return NOT_UTF8;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return utf8::is_valid(text);
}

// Bytes that are not UTF-8 are kept: they count as characters other than white space.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint cp = code_point_at(text, begin);
    if (!utf8::is_white_space(cp.code_point)) break;
    begin += cp.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const CodePoint cp = code_point_before(text, begin, end);
    if (!utf8::is_white_space(cp.code_point)) break;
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

std::string_view shortened(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes - 3;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  const std::string_view shown = shortened(text, max_bytes);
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
