// Failures of file input and output, each with a one-line message that names
// what failed, the path as given and the reason.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kelp {

// A refusal that has no errno behind it: a path holding a zero byte, an input
// that is not a regular file where one is required.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input larger than the caller allows, refused before it is read whole.
class InputTooLarge : public IoError {
 public:
  InputTooLarge(const std::string& message, std::uint64_t limit)
      : IoError(message), limit_(limit) {}
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
};

// A destination that must not be replaced already exists (code EEXIST).
class DestinationExists : public std::system_error {
 public:
  explicit DestinationExists(const std::string& what_arg);
};

// The path between backticks, control characters written as \0, \n, \xNN so
// that a message stays on one line.
std::string quoted_path(std::string_view path);

// "<action> <noun> `<path>`", the common start of every message here.
std::string describe_file(std::string_view action, std::string_view noun, std::string_view path);

// Throws std::system_error for `error`, an errno captured at the failing call.
[[noreturn]] void throw_system_error(int error, std::string_view action, std::string_view noun,
                                     std::string_view path);

// Throws IoError when the path holds a zero byte, which no system call can take.
void check_path_text(std::string_view action, std::string_view noun, std::string_view path);

}  // namespace kelp
