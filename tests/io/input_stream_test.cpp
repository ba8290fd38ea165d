/*
 * Checks reading of inputs that may be regular files, FIFOs or devices. read_input returns the
 * whole content up to a byte limit, InputStream hands it out in page-sized reads with the limit
 * checked as it goes, and open_input gives a stdio file for reading lines. Regular files over the
 * limit are refused from their size, while pipes and devices are refused once more than the limit
 * has arrived; both throw InputTooLarge carrying the limit. FIFO input comes from LateWriter, a
 * thread that opens the writing end late and writes in pieces, which the reader must wait for
 * rather than take as the end.
 */
#include "io/input_stream.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "image_bytes.hpp"
#include "io/io_error.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::ScratchDir;

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

// Writes `content` into the FIFO at `path` from another thread, in pieces,
// opening it only after `delay`: a writer that comes late and is slow.
class LateWriter {
 public:
  LateWriter(const std::string& path, Bytes content, std::chrono::milliseconds delay)
      : thread_([path, content = std::move(content), delay] {
          // A reader that refuses the input closes its end: the write then fails
          // with EPIPE instead of ending the test process.
          sigset_t pipe_signal;
          sigemptyset(&pipe_signal);
          sigaddset(&pipe_signal, SIGPIPE);
          ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
          std::this_thread::sleep_for(delay);
          // Opening a FIFO for writing blocks until a reader opens it, so the writer cannot run
          // ahead of the test.
          const int fd = ::open(path.c_str(), O_WRONLY);
          if (fd < 0) return;
          for (std::size_t at = 0; at < content.size();) {
            const std::size_t piece = std::min<std::size_t>(content.size() - at, 10000);
            const ssize_t written = ::write(fd, content.data() + at, piece);
            if (written <= 0) break;  // the reader went away, as it may when refusing
            at += static_cast<std::size_t>(written);
            // After three pieces of 10000 bytes the writer pauses again, so the reader meets a gap
            // in the middle of the data.
            if (at == 30000) std::this_thread::sleep_for(delay);
          }
          ::close(fd);
        }) {}
  // Joining in the destructor keeps the thread running until the FIFO is written or its writer
  // gives up.
  ~LateWriter() { thread_.join(); }
  LateWriter(const LateWriter&) = delete;
  LateWriter& operator=(const LateWriter&) = delete;

 private:
  std::thread thread_;
};

std::string make_fifo(const ScratchDir& dir, const std::string& name) {
  const std::string path = dir / name;
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  return path;
}

void make_sparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

template <typename Step>
std::string too_large_message(Step step, std::uint64_t limit) {
  try {
    step();
  } catch (const InputTooLarge& error) {
    EXPECT_EQ(error.limit(), limit);
    return error.what();
  }
  ADD_FAILURE() << "no InputTooLarge";
  return {};
}

TEST(ReadInput, FifoWithALateSlowWriterIsReadToItsEnd) {
  ScratchDir dir;
  const std::string fifo = make_fifo(dir, "pipe");
  const Bytes content = pattern(100000);
  const LateWriter writer(fifo, content, std::chrono::milliseconds(100));
  EXPECT_EQ(read_input(fifo, "CSV file", 1 << 20), content);
}

TEST(ReadInput, BoundHoldsForFilesAndPipes) {
  constexpr std::uint64_t LIMIT = 50000;
  for (const bool fifo : {false, true}) {
    // Sizes around the limit: up to and including 50000 bytes read back whole, and anything beyond
    // is refused, for files and FIFOs alike.
    for (const std::uint64_t size : {std::uint64_t{0}, LIMIT - 1, LIMIT, LIMIT + 1, 3 * LIMIT}) {
      ScratchDir dir;
      const Bytes content = pattern(size);
      std::string path = dir / "input";
      std::optional<LateWriter> writer;
      if (fifo) {
        path = make_fifo(dir, "pipe");
        writer.emplace(path, content, std::chrono::milliseconds(0));
      } else {
        dir.write("input", std::string(content.begin(), content.end()));
      }
      const auto where = std::string(fifo ? "FIFO" : "file") + " of " + std::to_string(size);
      if (size <= LIMIT) {
        EXPECT_EQ(read_input(path, "image", LIMIT), content) << where;
        continue;
      }
      // A file is refused from its size; a pipe once the bound is passed.
      const std::string reason =
          fifo ? "it holds more than the limit of 50000 bytes"
               : "its size of " + std::to_string(size) + " bytes exceeds the limit of 50000 bytes";
      EXPECT_EQ(too_large_message([&] { read_input(path, "image", LIMIT); }, LIMIT),
                "cannot read image `" + path + "`: " + reason)
          << where;
    }
  }
}

TEST(ReadInput, HugeSparseFileIsRefusedFromItsSize) {
  ScratchDir dir;
  // The sparse file takes little disk space, and its 3 GB size alone is enough to refuse it.
  make_sparse(dir / "huge", 3'000'000'000);
  EXPECT_EQ(too_large_message([&] { read_input(dir / "huge", "image", 1 << 20); }, 1 << 20),
            "cannot read image `" + (dir / "huge") +
                "`: its size of 3000000000 bytes exceeds the limit of 1048576 bytes");
}

TEST(ReadInput, EndlessDeviceStopsAtTheBound) {
  // /dev/zero never ends, so only the limit stops the read.
  EXPECT_EQ(too_large_message([] { read_input("/dev/zero", "image", 1 << 20); }, 1 << 20),
            "cannot read image `/dev/zero`: it holds more than the limit of 1048576 bytes");
}

TEST(ReadInput, RefusalsNameThePathAndTheSystemsReason) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "sub");
  struct Case {
    std::string path;
    int code;
  };
  // A directory, a missing file and a missing parent directory each give the errno and a message
  // with the role, path and system text, from read_input and open_input alike.
  for (const Case& c : {Case{dir / "sub", EISDIR}, Case{dir / "missing.csv", ENOENT},
                        Case{dir / "sub/x/y.csv", ENOENT}}) {
    for (const bool as_stream : {false, true}) {
      try {
        if (as_stream) {
          open_input(c.path, "CSV file");
        } else {
          read_input(c.path, "CSV file", 100);
        }
        ADD_FAILURE() << c.path << " was opened";
      } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), c.code);
        EXPECT_EQ(std::string(error.what()),
                  "cannot open CSV file `" + c.path + "`: " + std::strerror(c.code));
      }
    }
  }
}

TEST(InputStream, ReadsPageByPageToTheEnd) {
  ScratchDir dir;
  const Bytes content = pattern(10000);
  dir.write("image.bin", std::string(content.begin(), content.end()));
  InputStream input(dir / "image.bin", "image", 10000);
  EXPECT_EQ(input.size(), 10000u);
  std::vector<std::size_t> counts;
  Bytes joined;
  Bytes page(4096);
  for (std::size_t got = 1; got != 0;) {
    got = input.read(page);
    counts.push_back(got);
    joined.insert(joined.end(), page.begin(), page.begin() + static_cast<std::ptrdiff_t>(got));
  }
  // 10000 bytes in 4096-byte reads: two full pages, then 1808 bytes, then 0 at the end.
  EXPECT_EQ(counts, (std::vector<std::size_t>{4096, 4096, 1808, 0}));
  EXPECT_EQ(joined, content);
}

TEST(InputStream, PipeIsBoundedPieceByPiece) {
  ScratchDir dir;
  const std::string fifo = make_fifo(dir, "pipe");
  const LateWriter writer(fifo, pattern(9000), std::chrono::milliseconds(50));
  InputStream input(fifo, "image", 8192);
  // A pipe has no size to report up front.
  EXPECT_FALSE(input.size());
  Bytes page(4096);
  // Each read waits until the page is full, however the writer cuts its pieces.
  EXPECT_EQ(input.read(page), 4096u);
  EXPECT_EQ(input.read(page), 4096u);
  // The two full reads bring exactly 8192 bytes, the limit; the writer's other 808 bytes push the
  // third read past it.
  EXPECT_THROW(input.read(page), InputTooLarge);
}

TEST(OpenInput, ReadsLinesFromAFifoWhoseWriterComesLate) {
  ScratchDir dir;
  const std::string fifo = make_fifo(dir, "rows.csv");
  const std::string text = "key,type,encoding,value\nk,data,u8,1\n";
  const LateWriter writer(fifo, Bytes(text.begin(), text.end()), std::chrono::milliseconds(100));
  const InputFile file = open_input(fifo, "CSV file");
  std::string read_back;
  char line[256];
  while (std::fgets(line, sizeof line, file.get()) != nullptr) read_back += line;
  EXPECT_EQ(read_back, text);
  EXPECT_EQ(file.path(), fifo);
}

}  // namespace
}  // namespace kelp
