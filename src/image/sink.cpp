#include "kelp/sink.hpp"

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
  }
}

void Sink::write(std::span<const std::uint8_t> bytes) {
  if (auto* buffer = std::get_if<std::vector<std::uint8_t>*>(&target_)) {
    (*buffer)->insert((*buffer)->end(), bytes.begin(), bytes.end());
    return;
  }
  std::FILE* file = std::get<std::FILE*>(target_);
  if (bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    throw_write_error(name_, errno);
  }
}

void Sink::flush() {
  if (auto* file = std::get_if<std::FILE*>(&target_)) {
    errno = 0;
    if (std::fflush(*file) != 0 || std::ferror(*file) != 0) throw_write_error(name_, errno);
  }
}

}  // namespace kelp
