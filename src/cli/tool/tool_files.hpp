// Files of a tool run, through the io layer: inputs read whole and bounded,
// outputs written beside their destination and renamed into place once
// complete.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/output_file.hpp"

namespace kelp::tool {

// A run that cannot do its work: the message goes to the error stream and
// the tool ends with `status`.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, int status = 2)
      : std::runtime_error(message), status(status) {}
  int status;
};

// The whole content of a file, pipe or FIFO; `what` names it in messages
// ("image"). Throws ToolError when it cannot be read or is larger than `limit`.
std::vector<std::uint8_t> read_file(const std::string& path, const char* what, std::size_t limit);

// An image to read: a regular file mapped privately (decrypting it changes
// only this process's copy), anything else read whole. Throws ToolError
// when it cannot be read or is larger than `limit`.
class InputImage {
 public:
  InputImage(const std::string& path, std::size_t limit);
  ~InputImage();
  InputImage(const InputImage&) = delete;
  InputImage& operator=(const InputImage&) = delete;
  std::span<std::uint8_t> bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> read_;  // when the input is not mapped
  void* mapped_ = nullptr;
  std::span<std::uint8_t> bytes_;
};

// Replaces `path` with `content` in one step; missing directories are made.
void write_file_atomically(const std::string& path, std::string_view content);

// Many files written as one: staged beside their destinations, then made
// durable with one sync of the file system and renamed into place, a group
// at a time (a group is committed as soon as it is full, the rest by
// commit()). Files not committed are removed.
class FileBatch {
 public:
  void stage(const std::string& path, std::string_view content);
  void commit();

 private:
  std::vector<OutputFile> staged_;
};

}  // namespace kelp::tool
