/*
 * Reads inputs with blocking reads under a byte limit. open_for_reading opens and fstats the path
 * once. InputStream checks a regular file's size against the limit before reading, then counts
 * every byte read returns and throws InputTooLarge once the total passes the limit. read_all sizes
 * its buffer from that size and falls back to fixed pieces for pipes. open_input hands the same
 * kind of descriptor to a stdio stream.
 */
#include "io/input_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "io/io_error.hpp"

namespace kelp {

namespace {

// The growth step for inputs of unknown size, and for reading past a regular file's recorded size.
constexpr std::size_t READ_PIECE = std::size_t{1} << 16;

// A blocking descriptor for `path`; directories refused. Sets `info`.
UniqueFd open_for_reading(const std::string& path, const std::string& noun, struct stat& info) {
  check_path_text("cannot open", noun, path);
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) throw_system_error(errno, "cannot open", noun, path);
  if (::fstat(fd.get(), &info) != 0) throw_system_error(errno, "cannot open", noun, path);
  if (S_ISDIR(info.st_mode)) throw_system_error(EISDIR, "cannot open", noun, path);
  return fd;
}

std::string limit_text(std::uint64_t max_bytes) {
  return "the limit of " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

InputStream::InputStream(std::string path, std::string noun, std::uint64_t max_bytes)
    : path_(std::move(path)), noun_(std::move(noun)), max_bytes_(max_bytes) {
  struct stat info {};
  fd_ = open_for_reading(path_, noun_, info);
  check_size(info);
}

InputStream::InputStream(UniqueFd fd, const struct stat& info, std::string path, std::string noun,
                         std::uint64_t max_bytes)
    : path_(std::move(path)), noun_(std::move(noun)), max_bytes_(max_bytes), fd_(std::move(fd)) {
  check_size(info);
}

void InputStream::check_size(const struct stat& info) {
  // Only a regular file's st_size is used. Other inputs keep size_ empty and are bounded only as
  // their bytes arrive.
  if (!S_ISREG(info.st_mode)) return;
  size_ = static_cast<std::uint64_t>(info.st_size);
  if (*size_ > max_bytes_) {
    throw InputTooLarge(describe_file("cannot read", noun_, path_) + ": its size of " +
                            std::to_string(*size_) + " bytes exceeds " + limit_text(max_bytes_),
                        max_bytes_, size_);
  }
}

std::size_t InputStream::read(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // One byte beyond the bound is asked for, to learn that the input goes on.
    const std::uint64_t remaining = buffer.size() - filled;
    const std::uint64_t room = max_bytes_ - total_;
    // With a limit of 100 and 100 bytes already read, room is 0 and one byte is asked for; if it
    // arrives, total_ reaches 101 and too_large throws. With room 50 and 10 bytes of buffer left,
    // only 10 are asked for.
    const auto wanted = static_cast<std::size_t>(remaining <= room ? remaining : room + 1);
    const ssize_t got = ::read(fd_.get(), buffer.data() + filled, wanted);
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw_system_error(errno, "cannot read", noun_, path_);
    if (got == 0) break;
    total_ += static_cast<std::uint64_t>(got);
    // total_ accumulates across calls, so the limit covers the whole input and not one buffer.
    if (total_ > max_bytes_) too_large();
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

void InputStream::too_large() const {
  throw InputTooLarge(
      describe_file("cannot read", noun_, path_) + ": it holds more than " + limit_text(max_bytes_),
      max_bytes_);
}

std::vector<std::uint8_t> InputStream::read_all() {
  std::vector<std::uint8_t> bytes;
  // A regular file is read in one piece of its size (and one more byte to see
  // its end); other inputs grow the buffer as bytes arrive, never far past the bound.
  std::size_t piece =
      size_ ? static_cast<std::size_t>(*size_ - std::min(*size_, total_)) + 1 : READ_PIECE;
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + piece);
    const std::size_t got = read(std::span(bytes).subspan(used));
    bytes.resize(used + got);
    // A short read means the end of the input was reached; a full piece means more may follow.
    if (got < piece) return bytes;
    piece = READ_PIECE;
  }
}

std::vector<std::uint8_t> read_input(const std::string& path, const std::string& noun,
                                     std::uint64_t max_bytes) {
  return InputStream(path, noun, max_bytes).read_all();
}

InputFile::InputFile(InputFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // Closes the stream this object held before taking over the other's.
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

InputFile open_input(const std::string& path, const std::string& noun) {
  struct stat info {};
  UniqueFd fd = open_for_reading(path, noun, info);
  std::FILE* file = ::fdopen(fd.get(), "rb");
  if (file == nullptr) throw_system_error(errno, "cannot open", noun, path);
  // From here the stream closes the descriptor through fclose, so fd gives it up rather than
  // closing it too.
  fd.release();
  return InputFile(file, path);
}

}  // namespace kelp
