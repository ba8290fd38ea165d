/*
 * Opens, writes, reads and closes the files of a run behind OpenFile, which owns a stdio stream
 * and keeps its path so that every failure is thrown as a runtime_error naming the file. Each
 * opener works on a raw descriptor first, for checks and modes that stdio lacks, and only then
 * hands it to wrap_descriptor, which closes the descriptor itself if fdopen fails.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kelp {

namespace {

// The message reads, for example, "Error: cannot open CSV file `a.csv`: No such file or
// directory"; an error of 0 stands for a write that stopped short without setting errno.
[[noreturn]] void fail(const std::string& action, const std::string& what, const std::string& path,
                       int error) {
  throw std::runtime_error("Error: cannot " + action + " " + what + " `" + path +
                           "`: " + (error != 0 ? std::strerror(error) : "short write"));
}

// A stdio stream over an open descriptor, which it then owns.
OpenFile wrap_descriptor(int fd, const char* mode, const std::string& path,
                         const std::string& what) {
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    // errno is saved first because close() may change it.
    const int error = errno;
    ::close(fd);
    fail("open", what, path, error);
  }
  return OpenFile(file, path);
}

}  // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    // A stream this object already holds is closed before it takes over the other's; a move onto
    // itself changes nothing.
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void OpenFile::close() {
  if (file_ == nullptr) return;
  // The member is cleared first, so a throw below leaves nothing for the destructor to close a
  // second time.
  std::FILE* file = std::exchange(file_, nullptr);
  // Cleared so that a failure that sets no errno is reported as a short write rather than with a
  // stale code.
  errno = 0;
  // The error flag is read before fclose frees the stream, so an earlier failed write is reported
  // even when fclose itself succeeds.
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) fail("write", "file", path_, errno);
}

void OpenFile::discard_content() {
  // A device or pipe cannot be cut; it holds no file to leave behind either.
  if (file_ != nullptr) {
    // Buffered bytes are flushed before the cut so they are not written past the new end later.
    std::fflush(file_);
    if (::ftruncate(fileno(file_), 0) != 0) return;
  } else if (!path_.empty() && ::truncate(path_.c_str(), 0) != 0) {
    return;
  }
}

OpenFile open_for_reading(const std::string& path, const std::string& what) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer yet.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail("open", what, path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // A directory opens without error, so EISDIR is supplied for its message.
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    fail("open", what, path, error);
  }
  // Reads block again from here on, as any reader of a pipe expects.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return wrap_descriptor(fd, "rb", path, what);
}

OpenFile open_for_writing(const std::string& path, const std::string& what, unsigned mode,
                          bool force_mode) {
  // O_TRUNC empties an existing file as soon as it is opened; `mode` applies only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("create", what, path, errno);
  // Only a regular file takes the mode; a device behind a link keeps its own.
  struct stat info {};
  // With force_mode an existing regular file, e.g. one at 0644, is set to `mode` too; a failed
  // fstat skips this step.
  if (force_mode && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fchmod(fd, mode) != 0) {
    const int error = errno;
    ::close(fd);
    fail("protect", what, path, error);
  }
  return wrap_descriptor(fd, "wb", path, what);
}

void write_all(OpenFile& file, std::span<const std::uint8_t> bytes, const std::string& what) {
  // Cleared so that a short write with no errno gives "short write" in the message.
  errno = 0;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // The flush pushes the bytes out of the stdio buffer, so a full disk is reported here, naming
  // the file, rather than only at close.
  if (!written || std::fflush(file.get()) != 0) {
    fail("write", what, file.path(), errno);
  }
}

std::vector<std::uint8_t> read_prefix(OpenFile& file, std::size_t limit, const std::string& what) {
  std::vector<std::uint8_t> bytes(limit);
  // A read cut short by end of file is no failure: a 10-byte file read with a limit of 64 gives 10
  // bytes.
  const std::size_t got = std::fread(bytes.data(), 1, limit, file.get());
  if (got < limit && std::ferror(file.get())) fail("read", what, file.path(), errno);
  bytes.resize(got);
  return bytes;
}

}  // namespace kelp
