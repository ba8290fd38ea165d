/*
 * Reads image inputs and writes outputs for the tool. InputBytes presents an image as one writable
 * span. A regular file is mapped privately, either whole or as a window whose start is rounded
 * down to a memory page; anything else, or a file whose mapping fails, is read into read_.
 * prepare_for_writing may later move a mapping into anonymous memory, and the destructor unmaps
 * whichever region is held. Outputs go through OutputFile: output_file_for makes parent
 * directories first, and OutputStream gathers stream output in a 4 KiB buffer that commit and file
 * drain before use.
 */
#include "cli/tool/tool_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "cli/common/paths.hpp"
#include "cli/tool/tool_message.hpp"
#include "io/input_stream.hpp"
#include "io/io_error.hpp"
#include "io/unique_fd.hpp"
#include "reader/large_buffer.hpp"

namespace kelp::tool {

std::vector<std::uint8_t> read_file(const std::string& path, const char* what, std::size_t limit) {
  try {
    return read_input(path, what, limit);
  } catch (const std::bad_alloc&) {
    // bad_alloc is rethrown unchanged, so run_chosen can name the command and its inputs; any
    // other failure becomes a ToolError with its text.
    throw;
  } catch (const std::exception& error) {
    throw ToolError(error.what());
  }
}

InputBytes::InputBytes(const std::string& path, std::size_t limit) {
  {
    // The descriptor lives in this inner block, so it is closed before read_file reopens the path;
    // a mapping stays valid after its descriptor closes.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    const bool regular = fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
    // Empty files, files that are not regular and files over `limit` are not mapped; they go to
    // read_file, which throws ToolError for a file over the limit.
    if (regular && info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) <= limit) {
      const auto size = static_cast<std::size_t>(info.st_size);
      // PROT_WRITE with MAP_PRIVATE lets callers change the bytes in place while the file on disk
      // stays as it was.
      void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.get(), 0);
      if (mapped != MAP_FAILED) {
        mapped_ = mapped;
        mapped_size_ = size;
        bytes_ = {static_cast<std::uint8_t*>(mapped), size};
        return;
      }
    }
  }
  read_ = read_file(path, "image", limit);
  bytes_ = read_;
}

InputBytes::InputBytes(const std::string& path, std::size_t limit, const FileWindow& window) {
  struct stat info {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
    // The plain read says why the file cannot be read.
    read_file(path, "image", limit);
    // Reached only if read_file succeeds where open or fstat failed.
    throw ToolError("cannot read image " + quoted_path(path));
  }
  if (!S_ISREG(info.st_mode)) {
    read_window(std::move(fd), info, path, limit, window);
    bytes_ = read_;
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // An offset at or past the end is reported apart from a length that overruns: for a 4096-byte
  // file, offset 4096 gives offset_beyond true, while offset 0 with length 8192 gives false.
  if (window.offset >= size) throw WindowBeyondFile(size, true);
  const std::uint64_t length = window.length.value_or(size - window.offset);
  if (length > size - window.offset) throw WindowBeyondFile(size, false);
  if (length > limit) {
    throw ToolError("cannot read image " + quoted_path(path) + ": a partition of " +
                    std::to_string(length) + " bytes exceeds the limit of " +
                    std::to_string(limit) + " bytes");
  }
  // Mappings start on a page of memory, which may be larger than a flash page.
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap needs a page-aligned file offset, so the mapping starts lead bytes early: with 4096-byte
  // pages and offset 0x3100, lead is 0x100, the mapping starts at 0x3000, and bytes_ skips the
  // first 0x100 bytes.
  const std::uint64_t lead = window.offset % page;
  const auto span = static_cast<std::size_t>(lead + length);
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.get(),
                        static_cast<off_t>(window.offset - lead));
  if (mapped != MAP_FAILED) {
    mapped_ = mapped;
    mapped_size_ = span;
    bytes_ = {static_cast<std::uint8_t*>(mapped) + lead, static_cast<std::size_t>(length)};
    return;
  }
  // When mapping fails, the window is read with pread, retried on EINTR; a return of 0 before the
  // window is full is reported as EIO.
  read_.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < read_.size()) {
    const ssize_t got = ::pread(fd.get(), read_.data() + done, read_.size() - done,
                                static_cast<off_t>(window.offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw ToolError("cannot read image " + quoted_path(path) + ": " +
                      std::strerror(got < 0 ? errno : EIO));
    }
    done += static_cast<std::size_t>(got);
  }
  bytes_ = read_;
}

// A pipe: the bytes before the window are read and let go, then the window's.
void InputBytes::read_window(UniqueFd fd, const struct stat& info, const std::string& path,
                             std::size_t limit, const FileWindow& window) {
  // The stream is bounded at offset plus length, or at offset plus `limit` when no length is set;
  // an InputTooLarge from it becomes a ToolError below.
  const std::uint64_t bound = window.offset + window.length.value_or(limit);
  try {
    InputStream stream(std::move(fd), info, path, "image", bound);
    // Bytes before the window pass through one 64 KiB scratch buffer, so skipping them needs no
    // more memory than that.
    std::vector<std::uint8_t> skipped(std::size_t{1} << 16);
    std::uint64_t seen = 0;
    while (seen < window.offset) {
      const auto piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(skipped.size(), window.offset - seen));
      const std::size_t got = stream.read(std::span(skipped).first(piece));
      seen += got;
      // A short read here means the pipe ended before the offset was reached.
      if (got < piece) throw WindowBeyondFile(seen, true);
    }
    if (window.length) {
      read_.resize(static_cast<std::size_t>(*window.length));
      const std::size_t got = stream.read(read_);
      // offset_beyond is true only when no byte of the window arrived.
      if (got < read_.size()) throw WindowBeyondFile(seen + got, seen + got == window.offset);
      return;
    }
    read_ = stream.read_all();
    // With no length, an empty rest means the offset reached the end of the pipe.
    if (read_.empty()) throw WindowBeyondFile(seen, true);
  } catch (const InputTooLarge& error) {
    throw ToolError(error.what());
  } catch (const std::system_error& error) {
    throw ToolError(error.what());
  }
}

InputBytes::~InputBytes() {
  // Only one of mapped_ and own_ is set at a time, since prepare_for_writing clears mapped_ once
  // own_ takes over.
  if (mapped_ != nullptr) ::munmap(mapped_, mapped_size_);
  if (own_ != nullptr) ::munmap(own_, own_size_);
}

void InputBytes::prepare_for_writing() {
  // Acts once, and only for a mapped, non-empty input; bytes in read_ are already the process's
  // own memory.
  if (mapped_ == nullptr || own_ != nullptr || bytes_.empty()) return;
  void* own =
      ::mmap(nullptr, bytes_.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (own == MAP_FAILED) return;  // the private mapping still serves, only slower
  prefer_large_pages(own, bytes_.size());
  // The copy is made while bytes_ still points into the file mapping; only after the span is
  // switched is the mapping released.
  std::memcpy(own, bytes_.data(), bytes_.size());
  own_ = own;
  own_size_ = bytes_.size();
  bytes_ = {static_cast<std::uint8_t*>(own), own_size_};
  ::munmap(mapped_, mapped_size_);
  mapped_ = nullptr;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string shown_with_size(const std::string& path) {
  std::string text = quoted_path(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return text;
  if (!S_ISREG(info.st_mode)) return text + " (not a regular file)";
  return text + " (" + std::to_string(info.st_size) + " bytes)";
}

void make_parent_directories(const std::string& path) {
  const std::filesystem::path target(path);
  if (target.has_parent_path()) make_directories(target.parent_path().string());
}

OutputFile output_file_for(const std::string& path, const std::string& noun,
                           OutputOptions options) {
  make_parent_directories(path);
  return OutputFile(path, noun, options);
}

void write_file_atomically(const std::string& path, const std::string& noun,
                           std::string_view content) {
  OutputFile output = output_file_for(path, noun);
  output.write(bytes_of(content));
  output.commit();
}

void warn_of_leftover(OutputDirectory& directory, std::ostream& err) {
  if (const int error = directory.finish(); error != 0) {
    write_message(err,
                  {Level::warning, directory.path(),
                   "cannot remove the previous " + directory.noun() + ": " + std::strerror(error),
                   "what is left of it is in " + quoted_path(directory.leftover_path())});
  }
}

// The object is its own streambuf: std::streambuf is listed first among the bases, so it is built
// before the std::ostream that is handed `this`.
OutputStream::OutputStream(const std::string& path, const std::string& noun)
    : std::ostream(static_cast<std::streambuf*>(this)), output_(output_file_for(path, noun)) {
  setp(buffer_, buffer_ + sizeof buffer_);
  // A failed write throws its own error instead of leaving the stream bad.
  exceptions(std::ios::badbit);
}

void OutputStream::commit() {
  drain();
  output_.commit();
}

OutputFile& OutputStream::file() {
  drain();
  return output_;
}

void OutputStream::drain() {
  // Hands over the bytes from pbase to pptr and resets the put area to the whole buffer; with
  // nothing gathered, it writes zero bytes.
  output_.write(
      {reinterpret_cast<const std::uint8_t*>(pbase()), static_cast<std::size_t>(pptr() - pbase())});
  setp(buffer_, buffer_ + sizeof buffer_);
}

int OutputStream::overflow(int c) {
  drain();
  // EOF only asks for a flush: the buffer is drained and no byte is stored.
  if (c == std::char_traits<char>::eof()) return std::char_traits<char>::not_eof(c);
  *pptr() = static_cast<char>(c);
  pbump(1);
  return c;
}

std::streamsize OutputStream::xsputn(const char* text, std::streamsize size) {
  // Text that fits is copied into the buffer; larger text first drains the buffer to keep the
  // order, then goes straight to output_.
  if (size <= epptr() - pptr()) {
    std::memcpy(pptr(), text, static_cast<std::size_t>(size));
    pbump(static_cast<int>(size));
    return size;
  }
  drain();
  output_.write({reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(size)});
  return size;
}

int OutputStream::sync() {
  // flush() arrives here and hands all the gathered bytes to output_.
  drain();
  return 0;
}

}  // namespace kelp::tool
