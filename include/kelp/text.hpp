// UTF-8 helpers shared by the value conversions and the CSV reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelp {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Removes white space (the Unicode White_Space property) from both ends of
// UTF-8 text. Bytes that are not well-formed UTF-8 count as other characters.
std::string_view trim_white_space(std::string_view text);

// Removes ASCII white space from both ends.
std::string_view trim_ascii_space(std::string_view bytes);

// `text` itself, or its first bytes and "..." when it is too long for a message.
std::string excerpt(std::string_view text, std::size_t max_bytes = 64);

// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

}  // namespace kelp
