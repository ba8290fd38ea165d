// Where a finished image goes: a file the caller opened (and closes), or an
// in-memory byte buffer that the image is appended to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kelp {

class Sink {
 public:
  // `name` only serves messages; the caller keeps ownership of `file`.
  Sink(std::FILE* file, std::string name = "image file");
  Sink(std::vector<std::uint8_t>& buffer);

  // Makes room for `total` more bytes where that helps.
  void reserve(std::size_t total);
  // Bytes for a file are gathered into pieces of up to STAGE_SIZE bytes and
  // may wait until flush. Throws std::runtime_error naming the file when it
  // cannot take every byte.
  void write(std::span<const std::uint8_t> bytes);
  // Pushes gathered and buffered bytes out to the file; checked like write.
  void flush();

  // One system call per piece of this size instead of one per page.
  static constexpr std::size_t STAGE_SIZE = std::size_t{1} << 20;

 private:
  void write_staged();
  void write_to_file(std::span<const std::uint8_t> bytes);

  std::variant<std::FILE*, std::vector<std::uint8_t>*> target_;
  std::string name_;
  std::vector<std::uint8_t> staged_;  // bytes for the file not yet handed to it
};

}  // namespace kelp
