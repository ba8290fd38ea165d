#include "cli/tool/tool_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/paths.hpp"
#include "io/input_stream.hpp"
#include "io/interrupt_cleanup.hpp"
#include "io/unique_fd.hpp"

namespace kelp::tool {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view content) {
  return {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
}

// The output for `path`, its directories made first.
// Files staged at once: each holds a temporary file and its directory open,
// and the interrupt-cleanup table has room for CLEANUP_SLOTS.
constexpr std::size_t FILES_PER_GROUP = CLEANUP_SLOTS / 2;

OutputFile output_for(const std::string& path, OutputOptions options = {}) {
  const std::filesystem::path target(path);
  if (target.has_parent_path()) make_directories(target.parent_path().string());
  return OutputFile(path, "file", options);
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path, const char* what, std::size_t limit) {
  try {
    return read_input(path, what, limit);
  } catch (const std::exception& error) {
    throw ToolError(error.what());
  }
}

InputImage::InputImage(const std::string& path, std::size_t limit) {
  {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    const bool regular = fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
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

void write_file_atomically(const std::string& path, std::string_view content) {
  OutputFile output = output_for(path);
  output.write(bytes_of(content));
  output.commit();
}

void FileBatch::stage(const std::string& path, std::string_view content) {
  OutputFile output = output_for(path, {.caller_syncs = true});
  output.write(bytes_of(content));
  output.complete();
  staged_.push_back(std::move(output));
  if (staged_.size() == FILES_PER_GROUP) commit();
}

void FileBatch::commit() {
  commit_together(staged_);
  staged_.clear();
}

}  // namespace kelp::tool
