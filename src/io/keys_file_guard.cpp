/*
 * Decides whether an existing destination may be overwritten by looking for a keys file there.
 * Only a regular file of exactly KEYS_FILE_SIZE bytes is read, and has_keys_file_form() judges
 * those bytes. When such a file cannot be opened or read, the answer is a refusal, not a pass.
 */
#include "io/keys_file_guard.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "format/keys_file_form.hpp"
#include "io/io_error.hpp"
#include "io/unique_fd.hpp"
#include "kelp/format.hpp"

namespace kelp {

namespace {

bool has_keys_file_size(const struct stat& info) {
  return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == KEYS_FILE_SIZE;
}

[[noreturn]] void refuse_unreadable(std::string_view noun, const std::string& shown, int error) {
  throw KeysFileInTheWay(noun, shown,
                         std::string("the file there has the size of a keys file and cannot be "
                                     "read to tell whether it is one (") +
                             ::strerror(error) + ")");
}

}  // namespace

void refuse_keys_file(const std::string& destination, std::string_view noun,
                      const std::string& shown) {
  // O_NONBLOCK: a FIFO put there meanwhile must not hold the run.
  const UniqueFd fd(::open(destination.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid()) {
    const int error = errno;
    // The open failed, so the path is stat'ed instead. An unopenable regular file of keys-file
    // size is refused; any other failure to open passes, including nothing at the path.
    if (::stat(destination.c_str(), &info) == 0 && has_keys_file_size(info)) {
      refuse_unreadable(noun, shown, error);
    }
    return;
  }
  if (::fstat(fd.get(), &info) != 0 || !has_keys_file_size(info)) return;
  // One byte beyond KEYS_FILE_SIZE is read, so that a file grown since the fstat shows more bytes
  // than a keys file holds. has_keys_file_form() gets only the bytes actually read.
  std::array<std::uint8_t, KEYS_FILE_SIZE + 1> bytes{};
  const ssize_t got = ::pread(fd.get(), bytes.data(), bytes.size(), 0);
  if (got < 0) refuse_unreadable(noun, shown, errno);
  const bool keys_file = has_keys_file_form(std::span(bytes).first(static_cast<std::size_t>(got)));
  ::explicit_bzero(bytes.data(), bytes.size());
  if (keys_file) {
    throw KeysFileInTheWay(noun, shown,
                           "the file there is a keys file (64 key bytes, their CRC-32, 0xFF fill)");
  }
}

}  // namespace kelp
