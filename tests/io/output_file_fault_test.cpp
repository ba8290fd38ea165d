// Outputs whose process meets a fault: a file-size limit, a signal mid-write,
// another process writing the same destination. Each runs in a forked child,
// so that the limit or the signal ends only the child.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "image_bytes.hpp"
#include "io/interrupt_cleanup.hpp"
#include "io/output_file.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::pattern;
using test::ScratchDir;

// The bytes of "old image", which every fault case expects to find unchanged at the destination.
const Bytes OLD_IMAGE = {'o', 'l', 'd', ' ', 'i', 'm', 'a', 'g', 'e'};

void limit_file_size(rlim_t bytes) {
  // Sets the soft and hard file-size limits alike, so the child cannot raise the limit again.
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // A zero core-size limit stops a child that SIGXFSZ ends from writing a core file, since the
  // default action of that signal dumps core.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
}

// A forked child running `body`, which reports in a line of text; it may tell
// the parent through `ready` that it has reached the point of interest.
class Child {
 public:
  using Body = std::function<std::string(int ready_fd)>;

  // Two pipes: report carries the child's result text, and ready carries one byte at the point of
  // interest. Each process closes the ends it does not use, so the parent's reads see end of file
  // once the child has ended.
  explicit Child(const Body& body) {
    int report[2], ready[2];
    if (::pipe(report) != 0 || ::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(ready[0]);
      std::string text;
      try {
        // A std::exception becomes the report text instead of unwinding, so the forked copy never
        // runs on into the parent's test runner.
        text = body(ready[1]);
      } catch (const std::exception& error) {
        text = std::string("exception: ") + error.what();
      }
      // The report is written with one write(), and the child leaves by _exit, which skips the
      // atexit handlers and static destructors copied from the parent.
      const ssize_t ignored = ::write(report[1], text.data(), text.size());
      static_cast<void>(ignored);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(ready[1]);
    report_fd_ = report[0];
    ready_fd_ = ready[0];
  }

  // Blocks until the child says it is ready (false when it ended first).
  bool wait_ready() const {
    char byte = 0;
    // A read that returns 0 means the write end closed with no byte sent: the child ended before
    // tell_ready.
    return ::read(ready_fd_, &byte, 1) == 1;
  }
  void signal(int signal_number) const { ::kill(pid_, signal_number); }

  // Waits for the end; returns the wait status and sets the report.
  int wait(std::string& report) {
    char buffer[4096];
    ssize_t got = 0;
    // Reads until end of file, which comes when the child's report end closes at its exit; only
    // then is the child reaped by waitpid.
    while ((got = ::read(report_fd_, buffer, sizeof buffer)) > 0) {
      report.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(report_fd_);
    ::close(ready_fd_);
    return status;
  }

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
  int ready_fd_ = -1;
};

void tell_ready(int ready_fd) {
  const ssize_t ignored = ::write(ready_fd, "r", 1);
  static_cast<void>(ignored);
}

// Turns a wait status into text, "signal " plus strsignal's text or, for example, "exit 0", so a
// mismatch shows how the child ended.
std::string describe_status(int status) {
  if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

TEST(OutputFileFault, FileSizeLimitLeavesTheDestinationAsItWas) {
  // The limit is met by a write() of a full buffer, or only by commit()'s flush.
  struct Case {
    const char* where;
    std::size_t size;
    rlim_t limit;
  };
  // In the first case, a write of 4 buffers passes a limit of one buffer plus 100 bytes inside
  // write(). In the second, 5000 bytes stay gathered and pass the 1000-byte limit only at
  // commit().
  for (const Case& c : {Case{"write", 4 * OUTPUT_BUFFER_SIZE, OUTPUT_BUFFER_SIZE + 100},
                        Case{"commit", 5000, 1000}}) {
    ScratchDir dir;
    dir.write("out.bin", "old image");
    const std::string path = dir / "out.bin";
    Child child([&](int) {
      std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      install_interrupt_cleanup();    // and must leave the ignored signal ignored
      limit_file_size(c.limit);
      OutputFile out(path, "image file");
      try {
        out.write(pattern(c.size, 1));
        out.commit();
      } catch (const std::system_error& error) {
        // The report records whether the code was EFBIG, so a failure with any other code shows up
        // in the comparison below.
        return std::string(error.code().value() == EFBIG ? "EFBIG " : "other ") + error.what();
      }
      return std::string("committed");
    });
    std::string report;
    const int status = child.wait(report);
    // "exit 0" shows that the ignored SIGXFSZ did not end the child: the failure came back as an
    // exception instead.
    EXPECT_EQ(describe_status(status), "exit 0") << c.where;
    EXPECT_EQ(report, "EFBIG cannot write image file `" + path + "`: File too large") << c.where;
    EXPECT_EQ(dir.read("out.bin"), OLD_IMAGE) << c.where;
    // Besides the unchanged destination, the temporary file must be gone even though the write
    // failed part way through.
    EXPECT_TRUE(test::temporary_files(dir.path()).empty()) << c.where;
  }
}

TEST(OutputFileFault, SignalMidWriteRemovesTheTemporaryFileAndEndsTheProcess) {
  // Each of the four signals must end the child by that same signal, after the cleanup handler has
  // removed the temporary file.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
    ScratchDir dir;
    dir.write("out.bin", "old image");
    const std::string path = dir / "out.bin";
    Child child([&](int ready) {
      ::alarm(20);  // ends the child by another signal if the expected one does not
      install_interrupt_cleanup();
      // SIGXFSZ comes from a write beyond the limit; the others from the parent.
      if (signal_number == SIGXFSZ) limit_file_size(3 * OUTPUT_BUFFER_SIZE);
      OutputFile out(path, "image file");
      const Bytes piece = pattern(OUTPUT_BUFFER_SIZE, 2);
      out.write(piece);
      // Ready is told only after the first buffer, so a temporary file exists by the time the
      // parent signals.
      tell_ready(ready);
      // For SIGXFSZ, one of these 64 writes passes the 3-buffer limit and raises the signal. For
      // the others, the writes go on, or the child waits in pause() until the parent's signal
      // arrives.
      for (int i = 0; i < 64; ++i) out.write(piece);
      for (;;) ::pause();
      return std::string("not interrupted");
    });
    ASSERT_TRUE(child.wait_ready());
    // SIGXFSZ is not sent by the parent: the child's own write beyond its limit raises it.
    if (signal_number != SIGXFSZ) child.signal(signal_number);
    std::string report;
    const int status = child.wait(report);
    EXPECT_EQ(describe_status(status), std::string("signal ") + ::strsignal(signal_number))
        << report;
    EXPECT_EQ(dir.read("out.bin"), OLD_IMAGE) << ::strsignal(signal_number);
    EXPECT_TRUE(test::temporary_files(dir.path()).empty()) << ::strsignal(signal_number);
  }
}

// A signal ignored before install_interrupt_cleanup stays ignored: the raised SIGHUP neither ends
// the child nor loses the output, and the commit succeeds.
TEST(OutputFileFault, IgnoredSignalStaysIgnored) {
  ScratchDir dir;
  const std::string path = dir / "out.bin";
  Child child([&](int) {
    // SIG_IGN is set before the handler is installed, as a parent process would leave it.
    std::signal(SIGHUP, SIG_IGN);  // as under nohup
    install_interrupt_cleanup();
    OutputFile out(path, "image file");
    out.write(pattern(OUTPUT_BUFFER_SIZE, 3));
    ::raise(SIGHUP);
    out.commit();
    return std::string("committed");
  });
  std::string report;
  EXPECT_EQ(describe_status(child.wait(report)), "exit 0");
  EXPECT_EQ(report, "committed");
  EXPECT_EQ(dir.read("out.bin"), pattern(OUTPUT_BUFFER_SIZE, 3));
}

// SIGTERM arrives while four threads keep creating, committing and abandoning outputs. Whatever
// each thread is doing at that moment, no temporary file may stay, each out file must hold its
// whole pattern, and no dropped file may appear.
TEST(OutputFileFault, SignalWhileThreadsCreateAndCommitLeavesNoTemporaryFile) {
  ScratchDir dir;
  constexpr unsigned THREADS = 4;
  constexpr std::size_t SIZE = 256 * 1024;
  Child child([&](int ready) {
    ::alarm(20);
    install_interrupt_cleanup();
    // Counts finished loop passes across all threads. The parent is told ready only after 16
    // passes in total, so commits have already happened before the signal.
    std::atomic<unsigned> rounds{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < THREADS; ++t) {
      // The threads never leave their loops, so only the signal ends the child, and join() is not
      // expected to return.
      threads.emplace_back([&, t] {
        const Bytes content = pattern(SIZE, t);
        for (;;) {
          OutputFile out(dir / ("out" + std::to_string(t) + ".bin"), "image file");
          out.write(content);
          out.commit();
          OutputFile dropped(dir / ("dropped" + std::to_string(t) + ".bin"), "image file");
          dropped.write(content);
          ++rounds;
        }
      });
    }
    while (rounds < 4 * THREADS) std::this_thread::yield();
    tell_ready(ready);
    for (auto& thread : threads) thread.join();
    return std::string("not interrupted");
  });
  ASSERT_TRUE(child.wait_ready());
  child.signal(SIGTERM);
  std::string report;
  EXPECT_EQ(describe_status(child.wait(report)), std::string("signal ") + ::strsignal(SIGTERM));
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
  for (unsigned t = 0; t < THREADS; ++t) {
    EXPECT_EQ(dir.read("out" + std::to_string(t) + ".bin"), pattern(SIZE, t));
    EXPECT_FALSE(dir.exists("dropped" + std::to_string(t) + ".bin"));
  }
}

// Two processes commit the same destination ten times each. Every commit must replace the file
// whole, so the result is one process's pattern, never a mixture of both.
TEST(OutputFileFault, TwoProcessesOnOneDestinationEachLeaveAWholeFile) {
  ScratchDir dir;
  const std::string path = dir / "out.bin";
  constexpr std::size_t SIZE = 2 * OUTPUT_BUFFER_SIZE + 333;
  constexpr int ROUNDS = 10;
  std::vector<Child> children;
  children.reserve(2);
  for (unsigned seed : {1u, 2u}) {
    children.emplace_back([&, seed](int) {
      const Bytes content = pattern(SIZE, seed);
      for (int round = 0; round < ROUNDS; ++round) {
        OutputFile out(path, "image file");
        // SIZE/3 is about two thirds of a buffer plus 111 bytes, and the rest about four thirds
        // plus 222, so one piece is gathered and the other larger than a buffer while the other
        // process writes.
        out.write(std::span(content).first(SIZE / 3));
        out.write(std::span(content).subspan(SIZE / 3));
        out.commit();
      }
      return std::string("done");
    });
  }
  for (Child& child : children) {
    std::string report;
    EXPECT_EQ(describe_status(child.wait(report)), "exit 0");
    EXPECT_EQ(report, "done");
  }
  const Bytes result = dir.read("out.bin");
  // Either seed may win, depending on which process renamed last.
  EXPECT_TRUE(result == pattern(SIZE, 1) || result == pattern(SIZE, 2)) << "a mixture";
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

}  // namespace
}  // namespace kelp
