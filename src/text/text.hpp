// Text helpers shared by the value conversions, the CSV reader and the messages.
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

// The start of `text` that leaves room for "..." within `max_bytes` (at
// least 3), cut before a UTF-8 continuation byte; `text` itself when it fits.
std::string_view shortened(std::string_view text, std::size_t max_bytes);

// `text` for a message: itself, or its first bytes and "..." when it is too
// long, with every zero byte shown as \0.
std::string excerpt(std::string_view text, std::size_t max_bytes = 64);

// The excerpt of `text` between backticks, as messages show keys and values.
std::string quoted(std::string_view text);

// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

}  // namespace kelp
