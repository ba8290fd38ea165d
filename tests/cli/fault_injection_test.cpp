// Outputs that cannot be written, inputs that cannot be read, interruptions
// and hostile inputs: the exit status, and the files left behind. A failed run
// leaves every destination as it was, and no temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#include "address_sanitizer.hpp"
#include "image_bytes.hpp"
#include "run_tool.hpp"
#include "test_keys.hpp"

namespace kelp {
namespace {

using test::BackgroundRun;
using test::Bytes;
using test::run_tool;
using test::ScratchDir;
using test::text_of;

constexpr const char* ROWS = "key,type,encoding,value\nk,data,string,hello\n";
constexpr const char* SUCCESS = "Created KELP binary";

std::string keys_file_text() {
  return test::patterned_keys_file(1, 7);
}

void expect_names(const test::RunResult& result, const std::string& what) {
  EXPECT_NE(result.err.find(what), std::string::npos) << result.err;
}

// Waits until a temporary output file shows up in `dir`: the run is under way.
bool temporary_file_appears(const ScratchDir& dir) {
  for (int i = 0; i < 500; ++i) {
    if (!test::temporary_files(dir.path()).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Writes `content` into the FIFO at `path` once a reader opens it; with
// `keep_open` the writer holds it open until `release` is called.
class FifoWriter {
 public:
  FifoWriter(std::string path, std::string content, bool keep_open = false)
      : thread_([this, path = std::move(path), content = std::move(content), keep_open] {
          // A run killed before it reads makes the write fail with EPIPE;
          // the signal must not end the test instead.
          sigset_t pipe_signal;
          sigemptyset(&pipe_signal);
          sigaddset(&pipe_signal, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
          const int fd = ::open(path.c_str(), O_WRONLY);
          if (fd < 0) return;
          if (::write(fd, content.data(), content.size()) < 0) {
            // the reader went away: nothing to do
          }
          if (keep_open) {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return release_; });
          }
          ::close(fd);
        }) {}
  ~FifoWriter() {
    release();
    thread_.join();
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

TEST(FaultInjection, FullDeviceAsImage) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  ASSERT_EQ(::symlink("/dev/full", (dir / "out.bin").c_str()), 0);
  const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000"}, dir.path());
  EXPECT_EQ(result.status, 1);
  expect_names(result, dir / "out.bin");
  expect_names(result, "No space left on device");
  EXPECT_EQ(result.out.find(SUCCESS), std::string::npos);
}

// A keys file is never written through a link, so never onto a device either.
TEST(FaultInjection, KeysFileBehindALinkToADeviceIsRefused) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "keys").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/dev/full", (dir / "keys/k.bin").c_str()), 0);
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat("/dev/full", &before), 0);
  const auto result = run_tool({"generate-key", "--keyfile", "k.bin"}, dir.path());
  ASSERT_EQ(::stat("/dev/full", &after), 0);
  EXPECT_EQ(result.status, 1);
  expect_names(result, dir / "keys/k.bin");
  expect_names(result, "already exists");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST(FaultInjection, FullDeviceAsDecryptedImage) {
  ScratchDir dir;
  dir.write("in.bin", std::string(4096, '\xFF'));  // no written entry: decrypts under any key
  dir.write("key.bin", keys_file_text());
  ASSERT_EQ(::symlink("/dev/full", (dir / "dec.bin").c_str()), 0);
  const auto result = run_tool({"decrypt", "in.bin", "key.bin", "dec.bin"}, dir.path());
  EXPECT_EQ(result.status, 1);
  expect_names(result, dir / "dec.bin");
  expect_names(result, "No space left on device");
  EXPECT_EQ(result.out, "");
}

// A file size limit makes the write stop part of the way through: with
// SIGXFSZ ignored the write fails, otherwise the signal ends the run. Either
// way the destination keeps its bytes and no temporary file stays.
TEST(FaultInjection, ShortWritesLeaveTheDestinationAsItWas) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::size_t limit;
  };
  const Case cases[] = {
      {{"generate", "rows.csv", "out.bin", "0x6000"}, "out.bin", 8192},
      {{"encrypt", "rows.csv", "out.bin", "0x6000", "--inputkey", "key.bin"}, "out.bin", 8192},
      {{"decrypt", "in.bin", "key.bin", "dec.bin"}, "dec.bin", 8192},
      {{"generate-key", "--keyfile", "k.bin"}, "keys/k.bin", 100},
  };
  for (const bool ignore_signal : {true, false}) {
    for (const auto& c : cases) {
      ScratchDir dir;
      dir.write("rows.csv", ROWS);
      dir.write("in.bin", std::string(0x6000, '\xFF'));
      dir.write("key.bin", keys_file_text());
      const bool existed = c.output != "keys/k.bin";
      if (existed) dir.write(c.output, "the previous output");
      ::mkdir((dir / "keys").c_str(), 0777);  // the keys directory is made before any file
      const auto before = dir.names();
      const auto result = run_tool(c.args, dir.path(), {}, c.limit, {}, ignore_signal);
      SCOPED_TRACE(c.output + (ignore_signal ? ", SIGXFSZ ignored" : ", SIGXFSZ"));
      if (ignore_signal) {
        EXPECT_EQ(result.status, 1);
        expect_names(result, c.output);
        expect_names(result, "File too large");
      } else {
        EXPECT_EQ(result.status, 128 + SIGXFSZ);
      }
      EXPECT_EQ(result.out.find("Created"), std::string::npos) << result.out;
      EXPECT_EQ(dir.names(), before);
      if (existed) {
        EXPECT_TRUE(text_of(dir.read(c.output)) == "the previous output");
      } else {
        EXPECT_TRUE(dir.names("keys").empty());
      }
    }
  }
}

// Whatever ends a run, an image that was there keeps its bytes and no
// temporary file is left beside it.
TEST(FaultInjection, AnExistingImageSurvivesEveryFailure) {
  struct Case {
    const char* what;
    std::string csv;
    std::vector<std::string> args;
    int status;
  };
  const std::string header = "key,type,encoding,value\n";
  const Case cases[] = {
      {"bad row", header + "k,data,blob,x\n", {}, 254},
      {"value that does not convert", header + "k,data,u8,x\n", {}, 1},
      {"partition too small",  // one string of span 63 per page, three pages needed
       header + "k,data,string," + std::string(1983, 'x') + "\nl,data,string," +
           std::string(1983, 'y') + "\nm,data,string," + std::string(1983, 'z') + "\n",
       {},
       1},
      {"file row that cannot be read", header + "k,file,binary,missing.dat\n", {}, 1},
      {"file row naming the image", header + "k,file,binary,out.bin\n", {}, 1},
      {"CSV that cannot be opened", "", {"generate", "missing.csv", "out.bin", "0x3000"}, 1},
      {"keys file that is the image",
       ROWS,
       {"encrypt", "rows.csv", "out.bin", "0x3000", "--inputkey", "out.bin"},
       1},
      {"unusable key",
       ROWS,
       {"encrypt", "rows.csv", "out.bin", "0x3000", "--inputkey", "equal.bin"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("rows.csv", c.csv);
    dir.write("out.bin", std::string(64, 'k'));  // also a plausible key
    dir.write("equal.bin", std::string(64, 'e'));
    const auto before = dir.names();
    const std::vector<std::string> args =
        c.args.empty() ? std::vector<std::string>{"generate", "rows.csv", "out.bin", "0x3000"}
                       : c.args;
    const auto result = run_tool(args, dir.path());
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(text_of(dir.read("out.bin")) == std::string(64, 'k'));
    EXPECT_EQ(dir.names(), before);
  }
}

// Interrupted while the image is being built: the signal ends the run, the
// temporary file goes and the image that was there stays.
TEST(FaultInjection, InterruptedRunsLeaveTheImageAsItWas) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "rows.csv").c_str(), 0600), 0);
    dir.write("out.bin", "the previous image");
    BackgroundRun run({"generate", "rows.csv", "out.bin", "0x6000"}, dir.path());
    FifoWriter writer(dir / "rows.csv", "key,type,encoding,value\nk,data,u8,1\n", true);
    ASSERT_TRUE(temporary_file_appears(dir));
    run.signal(signal);
    EXPECT_EQ(run.wait(), 128 + signal);
    writer.release();
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.bin", "rows.csv"}));
    EXPECT_EQ(text_of(dir.read("out.bin")), "the previous image");
  }
}

// The keys file is the only copy of a key: no run may write over it, nor
// over the CSV file or a file a row reads, however the path is spelled.
TEST(FaultInjection, OutputsNeverReplaceWhatTheRunReads) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"encrypt", "rows.csv", "keys/k.bin", "0x3000", "--inputkey", "keys/k.bin"},
       "Error: output `DIR/keys/k.bin` is the keys file `keys/k.bin`; refusing to overwrite it."},
      {{"encrypt", "rows.csv", "./keys/../keys/k.bin", "0x3000", "--inputkey", "keys/k.bin"},
       "Error: output `DIR/./keys/../keys/k.bin` is the keys file `keys/k.bin`; refusing to "
       "overwrite it."},
      {{"encrypt", "rows.csv", "out.bin", "0x3000", "--keygen", "--keyfile", "../out.bin"},
       "Error: keys file `DIR/keys/../out.bin` is the output `DIR/out.bin`; refusing to "
       "overwrite it."},
      {{"encrypt", "rows.bin", "out.bin", "0x3000", "--keygen", "--keyfile", "../rows.bin"},
       "Error: keys file `DIR/keys/../rows.bin` is the input CSV file `rows.bin`; refusing to "
       "overwrite it."},
      {{"generate", "blob.csv", "blob.bin", "0x3000"},
       "Error: output `DIR/blob.bin` is the file `blob.bin` that the row of key `b` reads; "
       "refusing to overwrite it. (CSV file `blob.csv` line 3)"},
      {{"decrypt", "in.bin", "keys/k.bin", "keys/k.bin"},
       "Error: output `DIR/keys/k.bin` is the keys file `keys/k.bin`; refusing to overwrite it."},
      {{"decrypt", "in.bin", "keys/k.bin", "link.bin"},
       "Error: output `DIR/link.bin` is the keys file `keys/k.bin`; refusing to overwrite it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ScratchDir dir;
    dir.write("rows.csv", ROWS);
    dir.write("rows.bin", ROWS);
    dir.write("blob.csv", "key,type,encoding,value\nns,namespace,,\nb,file,binary,blob.bin\n");
    dir.write("blob.bin", "blob bytes");
    dir.write("in.bin", std::string(4096, '\xFF'));
    dir.write("keys/k.bin", keys_file_text());
    ASSERT_EQ(::symlink("keys/k.bin", (dir / "link.bin").c_str()), 0);
    const auto before = dir.names();
    const auto result = run_tool(c.args, dir.path());
    EXPECT_EQ(result.status, 1);
    std::string message = c.message;
    for (std::size_t at; (at = message.find("DIR")) != std::string::npos;) {
      message.replace(at, 3, dir.path());
    }
    EXPECT_EQ(result.err, message + "\n");
    EXPECT_EQ(result.out.find("Created"), std::string::npos) << result.out;
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(dir.names("keys"), std::vector<std::string>{"k.bin"});
    EXPECT_EQ(text_of(dir.read("keys/k.bin")), keys_file_text());
    EXPECT_EQ(text_of(dir.read("rows.bin")), ROWS);
    EXPECT_EQ(text_of(dir.read("blob.bin")), "blob bytes");
  }
}

// Inputs given as pipes are read to their end, also when the writer comes late.
TEST(FaultInjection, InputsFromFifosAreReadToTheirEnd) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  dir.write("key.bin", keys_file_text());
  ASSERT_EQ(run_tool({"generate", "rows.csv", "plain.bin", "0x3000"}, dir.path()).status, 0);
  ASSERT_EQ(
      run_tool({"encrypt", "rows.csv", "enc.bin", "0x3000", "--inputkey", "key.bin"}, dir.path())
          .status,
      0);
  const auto through_fifo = [&](const std::string& fifo, const std::string& content,
                                const std::vector<std::string>& args) {
    ::unlink((dir / fifo).c_str());
    EXPECT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    BackgroundRun run(args, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer comes late
    { FifoWriter writer(dir / fifo, content); }
    return run.wait();
  };
  EXPECT_EQ(through_fifo("fifo.csv", ROWS, {"generate", "fifo.csv", "a.bin", "0x3000"}), 0);
  EXPECT_EQ(dir.read("a.bin"), dir.read("plain.bin"));
  EXPECT_EQ(through_fifo("fifo_key.bin", keys_file_text(),
                         {"encrypt", "rows.csv", "b.bin", "0x3000", "--inputkey", "fifo_key.bin"}),
            0);
  EXPECT_EQ(dir.read("b.bin"), dir.read("enc.bin"));
  EXPECT_EQ(through_fifo("fifo_image.bin", text_of(dir.read("enc.bin")),
                         {"decrypt", "fifo_image.bin", "key.bin", "c.bin"}),
            0);
  EXPECT_EQ(dir.read("c.bin"), dir.read("plain.bin"));
  // A FIFO that ends at once is an empty image, which is no image at all:
  // empty decrypts to empty, as any input without written entries.
  EXPECT_EQ(through_fifo("fifo_image.bin", "", {"decrypt", "fifo_image.bin", "key.bin", "d.bin"}),
            0);
  EXPECT_TRUE(dir.read("d.bin").empty());
}

// Two runs on one destination at once each leave a whole image: the last
// rename wins.
TEST(FaultInjection, ConcurrentRunsEachLeaveAWholeImage) {
  ScratchDir dir;
  dir.write("a.csv", "key,type,encoding,value\nk,data,string,first\n");
  dir.write("b.csv", "key,type,encoding,value\nk,data,string,second\n");
  ASSERT_EQ(run_tool({"generate", "a.csv", "a.bin", "0x100000"}, dir.path()).status, 0);
  ASSERT_EQ(run_tool({"generate", "b.csv", "b.bin", "0x100000"}, dir.path()).status, 0);
  const Bytes a = dir.read("a.bin"), b = dir.read("b.bin");
  for (int round = 0; round < 5; ++round) {
    BackgroundRun first({"generate", "a.csv", "out.bin", "0x100000"}, dir.path());
    BackgroundRun second({"generate", "b.csv", "out.bin", "0x100000"}, dir.path());
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    const Bytes out = dir.read("out.bin");
    EXPECT_TRUE(out == a || out == b) << "round " << round;
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bin", "a.csv", "b.bin", "b.csv", "out.bin"}));
}

// Inputs are bounded by what can be used, and refused from their size before
// they are read.
TEST(FaultInjection, OversizedInputsAreRefusedUnread) {
  ScratchDir dir;
  dir.write("key.bin", keys_file_text());
  const auto sparse = [&](const std::string& name, off_t size) {
    const std::string path = dir.write(name, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
  };
  sparse("huge.bin", off_t{0x100001000});
  sparse("big.dat", off_t{3000000000});
  dir.write("rows.csv", "key,type,encoding,value\nb,file,binary,big.dat\n");
  const auto decrypt = run_tool({"decrypt", "huge.bin", "key.bin", "dec.bin"}, dir.path());
  EXPECT_EQ(decrypt.status, 1);
  expect_names(decrypt, "`huge.bin`: its size of 4294971392 bytes exceeds");
  const auto row = run_tool({"generate", "rows.csv", "out.bin", "0x3000"}, dir.path());
  EXPECT_EQ(row.status, 254);
  EXPECT_NE(row.out.find(" Input File: Size (3000000000) of key `b` needs more than 255 chunks"),
            std::string::npos)
      << row.out;
  EXPECT_FALSE(dir.exists("dec.bin"));
  EXPECT_FALSE(dir.exists("out.bin"));
}

TEST(FaultInjection, DirectoriesThatCannotBeMade) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  dir.write("afile", "x");
  const std::string too_long(300, 'd');
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"--outdir", "afile"}, "`afile`: File exists"},
      {{"--outdir", "afile/sub"}, "`afile`: File exists"},
      {{"--outdir", too_long}, "File name too long"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"generate", "rows.csv", "out.bin", "0x3000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_tool(args, dir.path());
    EXPECT_EQ(result.status, 1);
    expect_names(result, c.named);
    EXPECT_EQ(result.out, "");
  }
  const auto under_file = run_tool({"generate", "rows.csv", "afile/out.bin", "0x3000"}, dir.path());
  EXPECT_EQ(under_file.status, 1);
  expect_names(under_file, "afile");
}

// Only regular files are read for "file" rows; the reason is the one of the
// failing call, or what the path is.
TEST(FaultInjection, FileRowsThatCannotBeRead) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ::mkdir((dir / "adir").c_str(), 0755);
  struct Case {
    std::string target, reason;
  };
  const Case cases[] = {
      {"adir", "it is a directory, not a regular file"},
      {"missing.dat", "No such file or directory"},
      {"fifo", "it is a FIFO, not a regular file"},
      {"/dev/zero", "it is a character device, not a regular file"},
      {"/dev/null", "it is a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    dir.write("rows.csv",
              "key,type,encoding,value\nns,namespace,,\nk,file,binary," + c.target + "\n");
    const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000"}, dir.path());
    SCOPED_TRACE(c.target);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: cannot read file `" + c.target + "` of key `k`: " + c.reason +
                              " (CSV file `rows.csv` line 3)\n");
    EXPECT_FALSE(dir.exists("out.bin"));
  }
}

TEST(FaultInjection, CsvThatIsADirectory) {
  ScratchDir dir;
  ::mkdir((dir / "rows.csv").c_str(), 0755);
  const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000"}, dir.path());
  EXPECT_EQ(result.status, 1);
  expect_names(result, "`rows.csv`");
  EXPECT_FALSE(dir.exists("out.bin"));
}

TEST(FaultInjection, InvalidUtf8Anywhere) {
  const std::string bad = "\xC3\x28";
  const std::string csvs[] = {
      "# comment " + bad + "\nkey,type,encoding,value\nk,data,u8,1\n",
      "key,type,encoding,value" + bad + "\nk,data,u8,1\n",
      "key,type,encoding,value\nk" + bad + ",data,u8,1\n",
      "key,type,encoding,value\nk,data" + bad + ",u8,1\n",
      "key,type,encoding,value\nk,data,u8" + bad + ",1\n",
      "key,type,encoding,value\nk,data,string,va" + bad + "lue\n",
      "key,type,encoding,value\nk,file,string,bad.txt\n",
  };
  for (const auto& csv : csvs) {
    ScratchDir dir;
    dir.write("rows.csv", csv);
    dir.write("bad.txt", "text " + bad);
    const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000"}, dir.path());
    SCOPED_TRACE(csv);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("UTF-8"), std::string::npos) << result.err;
    EXPECT_FALSE(dir.exists("out.bin"));
  }
}

TEST(FaultInjection, VeryLongLines) {
  ScratchDir dir;
  const std::string blob(3 << 20, 'A');  // 3 MiB of base64: about 2.25 MiB of bytes
  dir.write("blob.csv", "key,type,encoding,value\nbig,data,base64," + blob + "\n");
  const auto big = run_tool({"generate", "blob.csv", "blob.bin", "0x300000"}, dir.path());
  // 2.25 MiB needs about 590 chunks, more than a blob may have: a bad row.
  EXPECT_EQ(big.status, 254);
  EXPECT_FALSE(dir.exists("blob.bin"));

  dir.write("fits.csv",
            "key,type,encoding,value\nbig,data,base64," + std::string(1 << 20, 'A') + "\n");
  const auto fits = run_tool({"generate", "fits.csv", "fits.bin", "0x100000"}, dir.path());
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(dir.read("fits.bin").size(), 0x100000u);

  dir.write("key.csv", "key,type,encoding,value\n" + std::string(5 << 20, 'k') + ",data,u8,1\n");
  const auto long_key = run_tool({"generate", "key.csv", "key.bin", "0x3000"}, dir.path());
  EXPECT_EQ(long_key.status, 254);
  EXPECT_FALSE(dir.exists("key.bin"));
}

TEST(FaultInjection, PartitionSizeBeyondFourGiB) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  for (const std::string size : {"0x100001000", "0x1000000000000000000000"}) {
    const auto result = run_tool({"generate", "rows.csv", "out.bin", size}, dir.path());
    EXPECT_EQ(result.status, 1);
    expect_names(result, "0x100000000");
    EXPECT_FALSE(dir.exists("out.bin"));
  }
}

// Pages go to the output as they are completed: the partition size does not
// decide the memory a run needs, the largest row does.
TEST(FaultInjection, MemoryLimits) {
#if defined(KELP_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer needs more memory than the limit leaves";
#else
  constexpr std::size_t LIMIT = 48u << 20;
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  const auto large =
      run_tool({"generate", "rows.csv", "out.bin", "0x10000000"}, dir.path(), {}, {}, LIMIT);
  EXPECT_EQ(large.status, 0) << large.err;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "out.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0x10000000);

  // A row longer than any value needs is refused before it takes memory.
  dir.write("big.csv", "key,type,encoding,value\nns,namespace,,\nbig,data,base64," +
                           std::string(64u << 20, 'A') + "\n");
  const auto row =
      run_tool({"generate", "big.csv", "big.bin", "0x3000"}, dir.path(), {}, {}, LIMIT);
  EXPECT_EQ(row.status, 1);
  EXPECT_EQ(row.err, "Error: CSV file `big.csv` line 3 is longer than 8388608 bytes\n");
  EXPECT_FALSE(dir.exists("big.bin"));
#endif
}

TEST(FaultInjection, NamespaceLimit) {
  ScratchDir dir;
  std::string rows = "key,type,encoding,value\n";
  for (int i = 0; i < 255; ++i) rows += "ns,namespace,,\n";
  dir.write("255.csv", rows);
  dir.write("256.csv", rows + "ns,namespace,,\n");
  const auto ok = run_tool({"generate", "255.csv", "a.bin", "0x4000"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  const auto refused = run_tool({"generate", "256.csv", "b.bin", "0x4000"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  expect_names(refused, "255");
  EXPECT_FALSE(dir.exists("b.bin"));
}

}  // namespace
}  // namespace kelp
