// Inputs read with blocking reads to their end: regular files, pipes and
// FIFOs alike, each bounded by what its reader can use.
//
// Failures throw std::system_error (the errno captured at the failing call)
// or IoError, with a message naming the noun, the path as given and the
// reason; an input beyond its bound throws InputTooLarge.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/unique_fd.hpp"

namespace kelp {

// An input read piece by piece, never more than `max_bytes` in all.
class InputStream {
 public:
  // Opens `path` for blocking reads (a FIFO waits here for its writer).
  // Refuses a directory, and a regular file larger than `max_bytes` from its
  // size before any byte is read.
  InputStream(std::string path, std::string noun, std::uint64_t max_bytes);
  // Takes over a descriptor already open for `path`, with its fstat `info`;
  // checks the size as above.
  InputStream(UniqueFd fd, const struct stat& info, std::string path, std::string noun,
              std::uint64_t max_bytes);

  // Fills `buffer` as far as the input goes; returns the count, short only at
  // the end of the input (0 once it is reached). Throws InputTooLarge as soon
  // as more than `max_bytes` have arrived.
  std::size_t read(std::span<std::uint8_t> buffer);

  // Everything from here to the end of the input.
  std::vector<std::uint8_t> read_all();

  // The size of a regular file when it was opened; none for a pipe or device.
  std::optional<std::uint64_t> size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  void check_size(const struct stat& info);
  [[noreturn]] void too_large() const;

  std::string path_;
  std::string noun_;
  std::uint64_t max_bytes_;
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> size_;
  UniqueFd fd_;
};

// The whole content of a file, pipe or FIFO, bounded as by InputStream:
// InputStream(path, noun, max_bytes).read_all().
std::vector<std::uint8_t> read_input(const std::string& path, const std::string& noun,
                                     std::uint64_t max_bytes);

// A stdio stream open for reading, closed when it goes out of scope.
class InputFile {
 public:
  InputFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::FILE* get() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_;
  std::string path_;
};

// Opens a file, pipe or FIFO for reading line by line with blocking reads; a
// directory is refused.
InputFile open_input(const std::string& path, const std::string& noun);

}  // namespace kelp
