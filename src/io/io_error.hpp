// Failures of file input and output, each with a one-line message that names
// what failed, the path as given and the reason.
#pragma once

#include <cstdint>
#include <optional>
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
  InputTooLarge(const std::string& message, std::uint64_t limit,
                std::optional<std::uint64_t> size = std::nullopt)
      : IoError(message), limit_(limit), size_(size) {}
  std::uint64_t limit() const { return limit_; }
  // The size of a regular file, refused from it; none for a stream.
  std::optional<std::uint64_t> size() const { return size_; }

 private:
  std::uint64_t limit_;
  std::optional<std::uint64_t> size_;
};

// A destination that must not be replaced already exists (code EEXIST).
class DestinationExists : public std::system_error {
 public:
  explicit DestinationExists(const std::string& what_arg);
};

// An output would replace a keys file, the only copy of a key. The message
// carries no prefix.
class KeysFileInTheWay : public IoError {
 public:
  KeysFileInTheWay(std::string_view noun, std::string path, std::string_view reason);
  // The keys file, as the output's path was given.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An output would replace, or remove, a file the run reads. The message
// carries no prefix: "<output noun> `o` is the <input noun> `i`; refusing to
// overwrite it", or for a directory replaced as a whole, "<output noun> `o`
// holds the <input noun> `i`; refusing to replace it".
class OutputIsInput : public IoError {
 public:
  enum class Relation { same_file, inside };
  OutputIsInput(std::string output_noun, std::string output, std::string input_noun,
                std::string input, Relation relation = Relation::same_file);
  const std::string& output_noun() const { return output_noun_; }
  const std::string& output() const { return output_; }
  const std::string& input_noun() const { return input_noun_; }
  const std::string& input() const { return input_; }

 private:
  std::string output_noun_, output_, input_noun_, input_;
};

// The path between backticks, control characters written as \0, \n, \xNN so
// that a message stays on one line, and cut short with "..." beyond
// MAX_SHOWN_PATH bytes.
inline constexpr std::size_t MAX_SHOWN_PATH = 256;
std::string quoted_path(std::string_view path);

// "Error: <action> <noun> `<path>`", the common start of every message here.
// A noun holding "{}" gets the quoted path in its place instead: "file {} of
// key `k`" gives "Error: cannot read file `p` of key `k`".
std::string describe_file(std::string_view action, std::string_view noun, std::string_view path);

// Throws std::system_error for `error`, an errno captured at the failing call.
[[noreturn]] void throw_system_error(int error, std::string_view action, std::string_view noun,
                                     std::string_view path);

// Throws IoError when the path holds a zero byte, which no system call can take.
void check_path_text(std::string_view action, std::string_view noun, std::string_view path);

}  // namespace kelp
