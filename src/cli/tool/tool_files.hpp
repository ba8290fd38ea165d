// Files of a tool run, through the io layer: inputs read whole and bounded,
// outputs written beside their destination and renamed into place once
// complete.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "io/output_directory.hpp"
#include "io/output_file.hpp"
#include "io/unique_fd.hpp"

namespace kelp::tool {

// A run that cannot do its work: the message (without prefix) goes to the
// error stream in the tool's one shape, with its place and hint, and the
// tool ends with `status`.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, int status = 2, std::string place = {},
                     std::string hint = {})
      : std::runtime_error(message),
        status(status),
        place(std::move(place)),
        hint(std::move(hint)) {}
  int status;
  std::string place;  // "FILE:LINE:COLUMN", "FILE", or none when the message names it
  std::string hint;
};

// The whole content of a file, pipe or FIFO; `what` names it in messages
// ("image"). Throws ToolError when it cannot be read or is larger than `limit`.
std::vector<std::uint8_t> read_file(const std::string& path, const char* what, std::size_t limit);

// The bytes of a partition within a larger file, such as a whole-flash
// read-out: from `offset`, `length` bytes or to the end of the file.
struct FileWindow {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
};

// A window that does not lie within its file. `file_size`: the size of the
// file (of a pipe: the bytes it held).
class WindowBeyondFile : public std::runtime_error {
 public:
  WindowBeyondFile(std::uint64_t file_size, bool offset_beyond)
      : std::runtime_error("the window lies beyond the end of the file"),
        file_size(file_size),
        offset_beyond(offset_beyond) {}
  std::uint64_t file_size;
  bool offset_beyond;  // the offset itself is at or past the end
};

// An image to read: a regular file mapped privately (decrypting it changes
// only this process's copy), anything else read whole. Throws ToolError
// when it cannot be read or is larger than `limit`.
class InputBytes {
 public:
  InputBytes(const std::string& path, std::size_t limit);
  // Only the bytes of `window` are mapped or read (a pipe's bytes before it
  // are read and let go): memory follows the partition, not the file.
  // Throws WindowBeyondFile when the window does not lie within the file,
  // ToolError as above, `limit` bounding the window.
  InputBytes(const std::string& path, std::size_t limit, const FileWindow& window);
  ~InputBytes();
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;
  std::span<std::uint8_t> bytes() { return bytes_; }
  // A regular file, mapped: it can be read again.
  bool mapped() const { return mapped_ != nullptr || own_ != nullptr; }
  // Before the bytes are changed in place (decrypted): a mapped file's bytes
  // are copied once into memory of the process's own, in large pages where
  // the system gives them, instead of being copied a 4 KiB page at a time as
  // each is first written.
  void prepare_for_writing();

 private:
  void read_window(UniqueFd fd, const struct stat& info, const std::string& path, std::size_t limit,
                   const FileWindow& window);

  std::vector<std::uint8_t> read_;  // when the input is not mapped
  void* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
  void* own_ = nullptr;  // the copy of a mapped file's bytes
  std::size_t own_size_ = 0;
  std::span<std::uint8_t> bytes_;
};

std::span<const std::uint8_t> bytes_of(std::string_view text);

// A path for a message, with the size of the file: "`a.bin` (12288 bytes)",
// "`p` (not a regular file)", or the path alone when it cannot be found.
std::string shown_with_size(const std::string& path);

// Makes the missing directories above `path`.
void make_parent_directories(const std::string& path);

// The output for `path` (see OutputFile), its missing directories made first.
OutputFile output_file_for(const std::string& path, const std::string& noun,
                           OutputOptions options = {});

// Replaces `path` with `content` in one step; missing directories are made.
// `noun` names the file in messages ("depfile").
void write_file_atomically(const std::string& path, const std::string& noun,
                           std::string_view content);

// Removes the old directory of a committed directory output; when that
// fails, warns on `err` where what is left of it stays.
void warn_of_leftover(OutputDirectory& directory, std::ostream& err);

// A file written as a stream and put in place by commit(), in one step;
// missing directories are made. Not committed, it is removed.
class OutputStream : private std::streambuf, public std::ostream {
 public:
  // `noun` names the file in messages ("JSON file").
  OutputStream(const std::string& path, const std::string& noun);
  void commit();
  // The output the stream writes to, all written so far handed to it, for
  // committing it otherwise.
  OutputFile& file();

 private:
  int overflow(int c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;
  int sync() override;
  // Hands the bytes gathered so far to the output file.
  void drain();

  OutputFile output_;
  // Streams write a few bytes at a time: they gather here first.
  char buffer_[4096];
};

}  // namespace kelp::tool
