/*
 * Turns one input row into a builder call and reads the content of files that rows name.
 * write_entry is the row path: it checks that the builder is still open, then checks the key. It
 * then sends a "namespace" row to write_namespace, a "file" row to write_entry with the named
 * file's bytes, and any other row to write_entry with the row's own value. The missing-field
 * helpers and the file reader throw with the row's key in the message, so a failure names its row.
 * kelp_open creates the KELP builder and kelp_close finishes it; rows go in between.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelp/kelp.hpp"
#include "kelp/text.hpp"

namespace kelp {

namespace {

// Unwraps an optional text field of a row; an absent field throws invalid_argument naming the
// field and the key.
std::string_view required(std::optional<std::string_view> field, const char* what,
                          std::string_view key) {
  if (!field) {
    throw std::invalid_argument("Error: row of key `" + std::string(key) + "` has no " + what);
  }
  return *field;
}

// Same as above for the row's value, whose absence is always reported as "has no value".
const Value& required(const std::optional<Value>& value, std::string_view key) {
  if (!value)
    throw std::invalid_argument("Error: row of key `" + std::string(key) + "` has no value");
  return *value;
}

// Every failure while reading a value file ends here, as a runtime_error naming both the path and
// the key.
[[noreturn]] void refuse_file(const std::string& path, std::string_view key, const char* reason) {
  throw std::runtime_error("Error: cannot read file `" + path + "` of key `" + std::string(key) +
                           "`: " + reason);
}

// The whole content of a regular file. Opening without blocking keeps a FIFO
// from stalling the run; only regular files are read.
std::vector<std::uint8_t> read_value_file(const std::string& path, std::string_view key) {
  // c_str() would end the path at the first zero byte and open a different, shorter path, so such
  // a path is refused before opening.
  if (path.find('\0') != std::string::npos) refuse_file(path, key, "path holds a zero byte");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) refuse_file(path, key, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // errno is saved before close, which may overwrite it. When fstat itself fails, info stays
    // zeroed and S_ISDIR is false, so the saved error is reported.
    const int error = errno;
    ::close(fd);
    // A directory is reported as EISDIR; any other non-regular file gets the saved errno text or,
    // with errno zero, "not a regular file".
    refuse_file(path, key,
                S_ISDIR(info.st_mode) ? std::strerror(EISDIR)
                : error != 0          ? std::strerror(error)
                                      : "not a regular file");
  }
  std::vector<std::uint8_t> content;
  // st_size only sizes the reservation; the loop reads until end of file, so a file that grows or
  // shrinks meanwhile still yields what was read.
  content.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      // A read interrupted by a signal is retried; any other failure closes the descriptor and
      // throws.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      refuse_file(path, key, std::strerror(error));
    }
    content.insert(content.end(), chunk, chunk + got);
  }
  ::close(fd);
  return content;
}

}  // namespace

// Moves the result sink into a new KELP builder; every other argument is forwarded unchanged.
std::unique_ptr<KELP> kelp_open(Sink result_obj, std::int64_t input_size, std::uint8_t version,
                                bool is_encrypt, std::optional<std::string_view> key) {
  return std::make_unique<KELP>(std::move(result_obj), input_size, version, is_encrypt, key);
}

void write_entry(KELP& builder, std::optional<std::string_view> key,
                 std::optional<std::string_view> datatype, std::optional<std::string_view> encoding,
                 std::optional<Value> value) {
  builder.check_open();
  if (!key) throw std::invalid_argument("Error: row has no key");
  check_key_length(*key);
  // An absent datatype compares unequal to both names and takes the last branch. A "file" row's
  // value is the path, which is read before the encoding is required. A file row without an
  // encoding therefore fails only after its file has been read.
  if (datatype == "file") {
    const std::string path(required(value, *key).data());
    const std::vector<std::uint8_t> content = read_value_file(path, *key);
    builder.write_entry(*key, Value::bytes(content), required(encoding, "encoding", *key));
  } else if (datatype == "namespace") {
    builder.write_namespace(*key);
  } else {
    // Plain rows need both a value and an encoding, and the value goes to the builder as given.
    builder.write_entry(*key, required(value, *key), required(encoding, "encoding", *key));
  }
}

// Finishing is left to KELP::finish; this only forwards the call.
void kelp_close(KELP& builder) {
  builder.finish();
}

}  // namespace kelp
