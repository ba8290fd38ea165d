#include "io/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "io/input_stream.hpp"
#include "io/io_error.hpp"
#include "io/unique_fd.hpp"

namespace kelp {

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode)) return "it is a character device";
  if (S_ISBLK(mode)) return "it is a block device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is of an unknown kind";
}

[[noreturn]] void refuse_kind(const std::string& noun, const std::string& path, mode_t mode) {
  throw IoError(describe_file("cannot read", noun, path) + ": " + kind_of(mode) +
                ", not a regular file");
}

}  // namespace

std::vector<std::uint8_t> read_regular_file(const std::string& path, const std::string& noun,
                                            std::uint64_t max_bytes) {
  check_path_text("cannot read", noun, path);
  // O_NONBLOCK: opening a FIFO must not wait for a writer that never comes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid()) {
    // Some kinds cannot even be opened (a socket: ENXIO); saying what the path
    // is tells more than that errno.
    const int error = errno;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      refuse_kind(noun, path, info.st_mode);
    }
    throw_system_error(error, "cannot read", noun, path);
  }
  if (::fstat(fd.get(), &info) != 0) throw_system_error(errno, "cannot read", noun, path);
  if (!S_ISREG(info.st_mode)) refuse_kind(noun, path, info.st_mode);
  return InputStream(std::move(fd), info, path, noun, max_bytes).read_all();
}

}  // namespace kelp
