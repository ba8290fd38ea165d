// UTF-8 decoding: text in CSV files, keys and values is UTF-8, and the
// reader decides how to show or write text by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelp::utf8 {

// The code point that starts `text` and its length in bytes; nothing when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and code
// points above U+10FFFF are not).
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
std::optional<Decoded> decode(std::string_view text);

bool is_valid(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

}  // namespace kelp::utf8
