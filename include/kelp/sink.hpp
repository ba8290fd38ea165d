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
  // Throws std::runtime_error naming the file when it cannot take every byte.
  void write(std::span<const std::uint8_t> bytes);
  // Pushes buffered bytes out to the file; checked like write.
  void flush();

 private:
  std::variant<std::FILE*, std::vector<std::uint8_t>*> target_;
  std::string name_;
};

}  // namespace kelp
