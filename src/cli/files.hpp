// Files of a run, opened and closed with every failure reported by name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace kelp {

// An open FILE* that is closed when it goes out of scope.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  ~OpenFile();

  std::FILE* get() const { return file_; }
  const std::string& path() const { return path_; }
  // Closes the file; throws std::runtime_error naming it when that fails.
  void close();
  // Cuts the file to length zero, as far as that is possible; also after close().
  void discard_content();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

// Opens an existing file for reading; `what` names it in messages ("CSV file").
// Directories are refused.
OpenFile open_for_reading(const std::string& path, const std::string& what);

// Creates or empties a file for writing; `mode` sets the permissions of a new
// file and, when `force_mode`, of an existing one too.
OpenFile open_for_writing(const std::string& path, const std::string& what, unsigned mode = 0666,
                          bool force_mode = false);

// Writes all bytes; throws std::runtime_error naming the file on a short write.
void write_all(OpenFile& file, std::span<const std::uint8_t> bytes, const std::string& what);

// Up to `limit` bytes from the start of the file.
std::vector<std::uint8_t> read_prefix(OpenFile& file, std::size_t limit, const std::string& what);

}  // namespace kelp
