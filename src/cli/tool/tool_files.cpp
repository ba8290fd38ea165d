#include "cli/tool/tool_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kelp::tool {

namespace {

std::string reason() {
  return std::strerror(errno);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw ToolError("Error: cannot write `" + path + "`: " + reason());
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path, const char* what, std::size_t limit) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw ToolError("Error: cannot open " + std::string(what) + " `" + path + "`: " + reason());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw ToolError("Error: " + std::string(what) + " `" + path + "` is a directory");
  }
  // Read straight into place: a regular file's size is known; anything else
  // (a pipe) grows the buffer a piece at a time.
  constexpr std::size_t PIECE = std::size_t{1} << 20;
  const std::size_t expected = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  std::vector<std::uint8_t> content(std::min(expected, limit + 1) + PIECE);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() + PIECE);
    const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw ToolError("Error: cannot read " + std::string(what) + " `" + path + "`: " + reason());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled > limit) {
      throw ToolError("Error: " + std::string(what) + " `" + path + "` is larger than " +
                      std::to_string(limit) + " bytes");
    }
  }
  content.resize(filled);
  return content;
}

InputImage::InputImage(const std::string& path, std::size_t limit) {
  {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    const bool regular = fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
    if (regular && info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) <= limit) {
      const auto size = static_cast<std::size_t>(info.st_size);
      void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.get(), 0);
      if (mapped != MAP_FAILED) {
        mapped_ = mapped;
        bytes_ = {static_cast<std::uint8_t*>(mapped), size};
        return;
      }
    }
  }
  read_ = read_file(path, "image", limit);
  bytes_ = read_;
}

InputImage::~InputImage() {
  if (mapped_ != nullptr) ::munmap(mapped_, bytes_.size());
}

namespace {

// A new file beside `path`, with the mode a new file gets; its name is
// returned in `temporary`.
Descriptor create_beside(const std::string& path, std::string& temporary) {
  const std::filesystem::path target(path);
  const std::string directory =
      target.has_parent_path() ? target.parent_path().string() : std::string(".");
  if (target.has_parent_path()) make_directories(directory);
  temporary = directory + "/." + target.filename().string() + ".XXXXXX";
  Descriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0)
    throw ToolError("Error: cannot create a file beside `" + path + "`: " + reason());
  // mkstemp makes the file 0600; give it the mode a new file gets.
  static const mode_t mask = [] {
    const mode_t current = ::umask(0);
    ::umask(current);
    return current;
  }();
  ::fchmod(fd.get(), 0666 & ~mask);
  return fd;
}

void close_checked(Descriptor& fd, const std::string& path) {
  if (::close(fd.release()) != 0)
    throw ToolError("Error: cannot write `" + path + "`: " + reason());
}

void rename_into_place(const std::string& temporary, const std::string& path) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    throw ToolError("Error: cannot replace `" + path + "`: " + reason());
  }
}

}  // namespace

void write_file_atomically(const std::string& path, std::string_view content) {
  std::string temporary;
  Descriptor fd = create_beside(path, temporary);
  try {
    write_all(fd.get(), content, path);
    if (::fsync(fd.get()) != 0) throw ToolError("Error: cannot write `" + path + "`: " + reason());
    close_checked(fd, path);
    rename_into_place(temporary, path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

FileBatch::~FileBatch() {
  for (const auto& [temporary, path] : staged_) ::unlink(temporary.c_str());
}

void FileBatch::stage(const std::string& path, std::string_view content) {
  std::string temporary;
  Descriptor fd = create_beside(path, temporary);
  staged_.emplace_back(temporary, path);
  write_all(fd.get(), content, path);
  close_checked(fd, path);
}

void FileBatch::commit() {
  if (staged_.empty()) return;
  // One flush of the whole file system instead of one per file.
  const Descriptor fd(::open(staged_.front().first.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::syncfs(fd.get()) != 0) {
    throw ToolError("Error: cannot write `" + staged_.front().second + "`: " + reason());
  }
  while (!staged_.empty()) {
    const auto [temporary, path] = staged_.back();
    rename_into_place(temporary, path);
    staged_.pop_back();
  }
}

void make_directories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    throw ToolError("Error: cannot create directory `" + path + "`: " + error.message());
  }
}

}  // namespace kelp::tool
