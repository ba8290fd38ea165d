/*
 * Tests read_regular_file. It returns a file's bytes directly or through a symbolic link, and
 * refuses directories, devices, sockets, FIFOs, missing paths, paths holding a zero byte and files
 * over the size limit. Each refusal message names the file's role, its path and the reason. A size
 * refusal is decided from the reported size, so a sparse 3 GB file is refused without being read.
 * The FIFO case runs in a forked child under an alarm, so a reader that blocks cannot hang the
 * test run.
 */
#include "io/regular_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "image_bytes.hpp"
#include "io/io_error.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::ScratchDir;

// A listening Unix socket at `path`, closed with the object.
class Socket {
 public:
  // The path is cut to fit sun_path with its last byte kept zero; bind creates the socket file
  // that the test then tries to read.
  explicit Socket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind " + path);
    }
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

 private:
  int fd_;
};

// Returns the exception text of a read with a 1000-byte limit, or "read" when nothing is thrown,
// so each case compares a single string.
std::string message_of(const std::string& path, std::uint64_t limit = 1000) {
  try {
    read_regular_file(path, "value file", limit);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "read";
}

TEST(ReadRegularFile, ReadsAFileAndAFileBehindALink) {
  ScratchDir dir;
  dir.write("value.bin", std::string("a\0b", 3));
  ASSERT_EQ(::symlink("value.bin", (dir / "link").c_str()), 0);
  const Bytes expected = {'a', 0, 'b'};
  EXPECT_EQ(read_regular_file(dir / "value.bin", "value file", 3), expected);
  EXPECT_EQ(read_regular_file(dir / "link", "value file", 3), expected);
  // An empty file with a limit of zero is within the bound and reads as no bytes.
  dir.write("empty.bin", "");
  EXPECT_TRUE(read_regular_file(dir / "empty.bin", "value file", 0).empty());
}

TEST(ReadRegularFile, RefusesAnythingButARegularFileSayingWhatItIs) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: must not wait for one
  const Socket socket(dir / "socket");
  const std::string start = "cannot read value file `";
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {dir / "sub", "it is a directory, not a regular file"},
      {"/dev/null", "it is a character device, not a regular file"},
      {"/dev/zero", "it is a character device, not a regular file"},
      {dir / "socket", "it is a socket, not a regular file"},  // open() itself fails here
      {dir / "missing.bin", "No such file or directory"},
      {dir / "sub/missing/x.bin", "No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.path), start + c.path + "`: " + c.reason);
  }
  // A FIFO without a writer must not make the reader wait: in a child that
  // an alarm ends if it does.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    const bool refused = message_of(dir / "fifo").ends_with("it is a FIFO, not a regular file");
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The path is five bytes with a zero in the middle; the message shows that byte as \0 rather
  // than cutting the path at it.
  EXPECT_EQ(message_of(std::string("sub\0x", 5)), start + "sub\\0x`: the path holds a zero byte");
}

TEST(ReadRegularFile, FileLargerThanTheBoundIsRefusedFromItsSize) {
  ScratchDir dir;
  // Exactly 1000 bytes is at the limit and reads; 1001 is the first size refused.
  dir.write("exact.bin", std::string(1000, 'x'));
  EXPECT_EQ(read_regular_file(dir / "exact.bin", "value file", 1000).size(), 1000u);
  dir.write("over.bin", std::string(1001, 'x'));
  EXPECT_EQ(message_of(dir / "over.bin"), "cannot read value file `" + (dir / "over.bin") +
                                              "`: its size of 1001 bytes exceeds the limit of "
                                              "1000 bytes");
  // Refused without reading: 3 GB are neither read nor held.
  const int fd = ::open((dir / "sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 3'000'000'000), 0);
  ::close(fd);
  try {
    read_regular_file(dir / "sparse.bin", "value file", 4000);
    ADD_FAILURE() << "sparse file read";
  } catch (const InputTooLarge& error) {
    // The refusal is an InputTooLarge that carries the limit the size was checked against.
    EXPECT_EQ(error.limit(), 4000u);
    EXPECT_EQ(std::string(error.what()),
              "cannot read value file `" + (dir / "sparse.bin") +
                  "`: its size of 3000000000 bytes exceeds the limit of 4000 bytes");
  }
}

}  // namespace
}  // namespace kelp
