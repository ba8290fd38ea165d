/*
 * Two image sinks: MemorySink appends written bytes to its vector, and FileSink passes them to a C
 * stdio stream, turning a short write or a failed flush into a runtime_error naming the file.
 */
#include "kelp/image_sink.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelp {

namespace {

[[noreturn]] void throw_write_error(const std::string& name, int error) {
  const std::string reason = error != 0 ? std::strerror(error) : "short write";
  throw std::runtime_error("cannot write `" + name + "`: " + reason);
}

}  // namespace

void MemorySink::write(std::span<const std::uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

FileSink::FileSink(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {
  if (file == nullptr) throw std::invalid_argument("image sink: no file given");
}

void FileSink::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;  // fwrite takes no null buffer
  // errno is cleared first so that a short write that sets no errno is reported as "short write",
  // not as a stale error.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    throw_write_error(name_, errno);
  }
}

void FileSink::flush() {
  errno = 0;
  // ferror also catches an error left on the stream by an earlier write that fflush itself does
  // not report.
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) throw_write_error(name_, errno);
}

}  // namespace kelp
