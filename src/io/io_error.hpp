// The messages of file input and output failures: one line that names what
// failed, the path as given and the reason. The error kinds are public.
#pragma once

#include <string>
#include <string_view>

#include "kelp/errors.hpp"

namespace kelp {

// The path between backticks, control characters written as \0, \n, \xNN so
// that a message stays on one line, and cut short with "..." beyond
// MAX_SHOWN_PATH bytes.
inline constexpr std::size_t MAX_SHOWN_PATH = 256;
std::string quoted_path(std::string_view path);

// "<action> <noun> `<path>`", the common start of every message here. A
// noun holding "{}" gets the quoted path in its place instead: "file {} of
// key `k`" gives "cannot read file `p` of key `k`".
std::string describe_file(std::string_view action, std::string_view noun, std::string_view path);

// Throws std::system_error for `error`, an errno captured at the failing call.
[[noreturn]] void throw_system_error(int error, std::string_view action, std::string_view noun,
                                     std::string_view path);

// Throws IoError when the path holds a zero byte, which no system call can take.
void check_path_text(std::string_view action, std::string_view noun, std::string_view path);

}  // namespace kelp
