/*
 * Writes image bytes either straight into a caller's vector or, through the staged_ buffer, into a
 * stdio file; the variant target_ decides which path each call takes. File output collects small
 * writes and passes large ones through directly. flush must be called to put the staged tail into
 * the file and to surface stream errors.
 */
#include "kelp/sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelp {

namespace {

[[noreturn]] void throw_write_error(const std::string& name, int error) {
  std::string reason = error != 0 ? std::strerror(error) : "short write";
  throw std::runtime_error("Error: cannot write `" + name + "`: " + reason);
}

}  // namespace

Sink::Sink(std::FILE* file, std::string name) : target_(file), name_(std::move(name)) {
  if (file == nullptr) throw std::invalid_argument("image sink: no file given");
}

Sink::Sink(std::vector<std::uint8_t>& buffer) : target_(&buffer), name_("image buffer") {}

void Sink::reserve(std::size_t total) {
  if (auto* buffer = std::get_if<std::vector<std::uint8_t>*>(&target_)) {
    (*buffer)->reserve((*buffer)->size() + total);
  } else {
    // staged_ never holds more than STAGE_SIZE bytes, so reserving more would be wasted.
    staged_.reserve(std::min(total, STAGE_SIZE));
  }
}

void Sink::write(std::span<const std::uint8_t> bytes) {
  if (auto* buffer = std::get_if<std::vector<std::uint8_t>*>(&target_)) {
    (*buffer)->insert((*buffer)->end(), bytes.begin(), bytes.end());
    return;
  }
  // Staged bytes go out first so the file keeps the order of the writes; bytes that bring the
  // stage exactly to STAGE_SIZE are still staged.
  if (staged_.size() + bytes.size() > STAGE_SIZE) write_staged();
  if (bytes.size() >= STAGE_SIZE) {
    write_to_file(bytes);
  } else {
    staged_.insert(staged_.end(), bytes.begin(), bytes.end());
  }
}

void Sink::write_staged() {
  if (staged_.empty()) return;
  write_to_file(staged_);
  staged_.clear();
}

void Sink::write_to_file(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;  // fwrite takes no null buffer
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), std::get<std::FILE*>(target_)) != bytes.size()) {
    throw_write_error(name_, errno);
  }
}

void Sink::flush() {
  // A vector target has nothing to flush.
  if (auto* file = std::get_if<std::FILE*>(&target_)) {
    write_staged();
    errno = 0;
    if (std::fflush(*file) != 0 || std::ferror(*file) != 0) throw_write_error(name_, errno);
  }
}

}  // namespace kelp
