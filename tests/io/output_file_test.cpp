/*
 * Tests OutputFile, which writes to a temporary file beside its destination and renames that file
 * into place on commit, and commit_together, which commits a group at once. Pieces smaller than
 * OUTPUT_BUFFER_SIZE are gathered and larger ones passed through, and complete() writes everything
 * out so that commit() only renames. Every way of ending an output without a commit leaves the
 * destination as it was and removes the temporary file. Symbolic links are followed to their
 * target; devices, FIFOs and pipes are written in place; never_replace refuses any existing name
 * and allows retargeting within the same directory.
 */
#include "io/output_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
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
using test::pattern;
using test::ScratchDir;

Bytes text_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Reads the text a link holds without following it, to show that commits leave links as they were.
std::string link_target(const std::string& link) {
  return std::filesystem::read_symlink(link).string();
}

// Sets the umask for one test step.
class Umask {
 public:
  // umask returns the mask it replaces; the destructor puts that mask back, so later steps see the
  // old one.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Runs `step`, which must throw std::system_error with `code`; returns its message.
template <typename Step>
std::string system_error_of(Step step, int code) {
  try {
    step();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), code) << error.what();
    return error.what();
  }
  // Reached only when the step threw nothing; an exception of any other type escapes to the test.
  ADD_FAILURE() << "no std::system_error";
  return {};
}

TEST(OutputFile, WritesEveryByteInOrderWhateverThePieceSizes) {
  ScratchDir dir;
  // Five buffers plus 12345 bytes, so the final piece of each plan is shorter than its listed
  // size.
  const Bytes content = pattern(5 * OUTPUT_BUFFER_SIZE + 12345, 1);
  // Piece sizes around the buffer size: small ones gathered, large ones
  // passed through, a piece exactly filling the buffer, empty pieces.
  const std::vector<std::vector<std::size_t>> plans = {
      {content.size()},
      {1, OUTPUT_BUFFER_SIZE, 0, OUTPUT_BUFFER_SIZE - 1, 2 * OUTPUT_BUFFER_SIZE + 7},
      {4096},
      {OUTPUT_BUFFER_SIZE - 10, 20, OUTPUT_BUFFER_SIZE + 1},
  };
  for (const auto& plan : plans) {
    OutputFile out(dir / "out.bin", "image file");
    std::size_t at = 0;
    // Each plan's sizes repeat in turn until the content is used up, and the last piece is cut to
    // what remains. A 0 in a plan writes an empty piece, which must change nothing.
    for (std::size_t piece = 0; at < content.size(); ++piece) {
      const std::size_t size = std::min(plan[piece % plan.size()], content.size() - at);
      out.write(std::span(content).subspan(at, size));
      at += size;
    }
    out.commit();
    EXPECT_EQ(dir.read("out.bin"), content) << "plan starting " << plan[0];
  }
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

TEST(OutputFile, DestinationKeepsItsBytesUntilCommit) {
  ScratchDir dir;
  dir.write("out.bin", "old image");
  OutputFile out(dir / "out.bin", "image file");
  out.write(pattern(3 * OUTPUT_BUFFER_SIZE, 2));
  // Before the commit, the old bytes stay, and exactly one temporary file holds the new ones.
  EXPECT_EQ(dir.read("out.bin"), text_bytes("old image"));
  EXPECT_EQ(test::temporary_files(dir.path()).size(), 1u);
  out.commit();
  EXPECT_EQ(dir.read("out.bin"), pattern(3 * OUTPUT_BUFFER_SIZE, 2));
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

TEST(OutputFile, CompleteWritesEverythingOutAndCommitThenOnlyRenames) {
  // caller_syncs makes no difference seen here: either way, complete() leaves the content in the
  // temporary file.
  for (const bool caller_syncs : {false, true}) {
    ScratchDir dir;
    {
      // An output that was completed but never committed is still removed when destroyed, as the
      // later check on dropped.bin shows.
      OutputFile dropped(dir / "dropped.bin", "image file", {.caller_syncs = caller_syncs});
      dropped.write(pattern(10, 5));
      dropped.complete();
    }
    OutputFile out(dir / "out.bin", "image file", {.caller_syncs = caller_syncs});
    out.write(pattern(1000, 4));  // less than the buffer: gathered until complete()
    out.complete();
    const std::vector<std::string> temporary = test::temporary_files(dir.path());
    ASSERT_EQ(temporary.size(), 1u) << "caller_syncs " << caller_syncs;
    EXPECT_EQ(dir.read(temporary[0]), pattern(1000, 4));
    EXPECT_FALSE(dir.exists("out.bin"));
    // After complete(), the output refuses further writes and a second complete, both with
    // std::logic_error.
    EXPECT_THROW(out.write(pattern(1, 0)), std::logic_error);
    EXPECT_THROW(out.complete(), std::logic_error);
    out.commit();
    EXPECT_EQ(dir.read("out.bin"), pattern(1000, 4));
    EXPECT_FALSE(dir.exists("dropped.bin"));
    EXPECT_TRUE(test::temporary_files(dir.path()).empty());
  }
}

TEST(OutputFile, UncommittedOutputLeavesDestinationAsItWas) {
  // Three ways to end without a commit: discard(), the destructor, and a move into another object
  // that is then destroyed, after which the moved-from object has nothing left to remove.
  enum class End { DISCARD, DESTRUCTOR, MOVED_AWAY_AND_DESTROYED };
  for (const End end : {End::DISCARD, End::DESTRUCTOR, End::MOVED_AWAY_AND_DESTROYED}) {
    for (const bool existed : {true, false}) {
      ScratchDir dir;
      if (existed) dir.write("out.bin", "old image");
      {
        OutputFile out(dir / "out.bin", "image file");
        out.write(pattern(2 * OUTPUT_BUFFER_SIZE + 5, 3));
        if (end == End::DISCARD) {
          out.discard();
          // A discarded output cannot commit afterwards.
          EXPECT_THROW(out.commit(), std::logic_error);
        } else if (end == End::MOVED_AWAY_AND_DESTROYED) {
          OutputFile moved(std::move(out));
        }
      }
      const auto where =
          "end " + std::to_string(static_cast<int>(end)) + ", existed " + std::to_string(existed);
      // The destination exists afterwards only if it existed before, so no empty file is left
      // behind by an abandoned output.
      EXPECT_EQ(dir.exists("out.bin"), existed) << where;
      if (existed) {
        EXPECT_EQ(dir.read("out.bin"), text_bytes("old image")) << where;
      }
      EXPECT_TRUE(test::temporary_files(dir.path()).empty()) << where;
    }
  }
}

TEST(OutputFile, MovedOutputCommitsOnce) {
  ScratchDir dir;
  OutputFile first(dir / "out.bin", "image file");
  first.write(text_bytes("moved"));
  OutputFile second(dir / "other.bin", "image file");
  // Move assignment first ends second's own output without a commit, so other.bin never appears.
  // second then holds first's output for out.bin.
  second = std::move(first);  // discards other.bin's temporary file
  second.commit();
  EXPECT_EQ(dir.read("out.bin"), text_bytes("moved"));
  EXPECT_FALSE(dir.exists("other.bin"));
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

TEST(OutputFile, EveryWayOfEndingAnOutputFreesItsCleanupSlot) {
  ScratchDir dir;
  dir.write("taken.bin", "x");
  // More outputs than there are slots: a slot kept by any of these ends
  // would make a later constructor fail.
  for (std::size_t i = 0; i < 2 * CLEANUP_SLOTS; ++i) {
    // The five endings cycle by i % 5, with one output alive at a time: commit, discard, plain
    // destruction, a refused never_replace commit, and a failed write.
    switch (i % 5) {
      case 0: {
        OutputFile out(dir / "a.bin", "image file");
        out.commit();
        break;
      }
      case 1: {
        OutputFile out(dir / "a.bin", "image file");
        out.discard();
        break;
      }
      case 2: {
        const OutputFile out(dir / "a.bin", "image file");
        break;
      }
      case 3: {
        OutputFile out(dir / "taken.bin", "keys file", {.never_replace = true});
        EXPECT_FALSE(out.try_commit());
        break;
      }
      default: {
        // /dev/full can be opened but fails writes with ENOSPC; a full-buffer piece reaches it
        // inside write(), so the throw comes from there.
        OutputFile out("/dev/full", "image file");
        EXPECT_THROW(out.write(pattern(OUTPUT_BUFFER_SIZE, 0)), std::system_error);
        break;
      }
    }
  }
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

TEST(OutputFile, NewFileTakesTheUmaskAndReplacedFileKeepsItsMode) {
  ScratchDir dir;
  {
    const Umask mask(027);
    OutputFile out(dir / "new.bin", "image file");
    out.commit();
    // With umask 027 a new file gets 0640, that is 0666 with group write and all of others' bits
    // removed.
    EXPECT_EQ(dir.mode("new.bin"), 0640u);
  }
  const Umask mask(022);
  // Each old mode, read-only 0444 included, survives the replacement, where a new file under umask
  // 022 would be 0644.
  for (const mode_t old_mode : {0600u, 0640u, 0755u, 0444u}) {
    dir.write("old.bin", "old");
    ASSERT_EQ(::chmod((dir / "old.bin").c_str(), old_mode), 0);
    OutputFile out(dir / "old.bin", "image file");
    out.write(text_bytes("new"));
    out.commit();
    EXPECT_EQ(dir.mode("old.bin"), old_mode);
    EXPECT_EQ(dir.read("old.bin"), text_bytes("new"));
  }
}

// Under umask 0 a plain new file would be 0666. secret makes the temporary file 0600 from the
// start, and a replaced 0666 file also ends at 0600 rather than keeping its mode.
TEST(OutputFile, SecretIsOwnerOnlyFromTheMomentItExists) {
  ScratchDir dir;
  const Umask mask(0);
  dir.write("open.bin", "old");
  ASSERT_EQ(::chmod((dir / "open.bin").c_str(), 0666), 0);
  for (const std::string name : {"new.bin", "open.bin"}) {
    OutputFile out(dir / name, "keys file", {.secret = true});
    const auto temporary = test::temporary_files(dir.path());
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_EQ(dir.mode(temporary[0]), 0600u) << name;
    out.commit();
    EXPECT_EQ(dir.mode(name), 0600u) << name;
  }
}

TEST(OutputFile, SymbolicLinksKeepPointingWhereTheyDid) {
  ScratchDir dir;
  dir.write("real/image.bin", "old");
  // A chain with relative targets, each taken against its link's directory.
  std::filesystem::create_directories(dir / "links");
  ASSERT_EQ(::symlink("../real/image.bin", (dir / "links/second").c_str()), 0);
  ASSERT_EQ(::symlink("links/second", (dir / "first").c_str()), 0);
  ASSERT_EQ(::symlink("absent.bin", (dir / "real/dangling").c_str()), 0);

  OutputFile chained(dir / "first", "image file");
  // destination() joins each relative target to its link's directory: first gives links/second,
  // whose ../real/image.bin is then taken from links/.
  EXPECT_EQ(chained.destination(), dir / "links/../real/image.bin");
  chained.write(text_bytes("through the chain"));
  chained.commit();
  // A dangling link is followed too: the output creates absent.bin beside the link, and the link
  // stays as it is.
  OutputFile dangling(dir / "real/dangling", "image file");
  dangling.write(text_bytes("at the link's target"));
  dangling.commit();

  EXPECT_EQ(link_target(dir / "first"), "links/second");
  EXPECT_EQ(link_target(dir / "links/second"), "../real/image.bin");
  EXPECT_EQ(link_target(dir / "real/dangling"), "absent.bin");
  EXPECT_EQ(dir.read("real/image.bin"), text_bytes("through the chain"));
  EXPECT_EQ(dir.read("real/absent.bin"), text_bytes("at the link's target"));
  // The temporary file is made beside the final target in real/, not beside the first link.
  EXPECT_TRUE(test::temporary_files(dir / "real").empty());
}

TEST(OutputFile, FollowsFortyLinksAndRefusesALongerChainOrALoop) {
  ScratchDir dir;
  // link0 -> link1 -> ... -> link40 -> image.bin
  for (int i = 0; i <= 40; ++i) {
    const std::string next = i == 40 ? "image.bin" : "link" + std::to_string(i + 1);
    ASSERT_EQ(::symlink(next.c_str(), (dir / ("link" + std::to_string(i))).c_str()), 0);
  }
  ASSERT_EQ(::symlink("loop_b", (dir / "loop_a").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", (dir / "loop_b").c_str()), 0);

  // link1 reaches image.bin through 40 links and is accepted. link0 needs 41, and the loop never
  // ends, so both fail at construction with ELOOP.
  OutputFile forty(dir / "link1", "image file");  // 40 links
  forty.commit();
  EXPECT_TRUE(dir.exists("image.bin"));
  for (const std::string name : {"link0", "loop_a"}) {
    const std::string message =
        system_error_of([&] { OutputFile out(dir / name, "image file"); }, ELOOP);
    EXPECT_EQ(message,
              "cannot create image file `" + (dir / name) + "`: Too many levels of symbolic links");
  }
}

TEST(OutputFile, RefusesWhatCannotBecomeAFile) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "sub");
  dir.write("file", "");
  ASSERT_EQ(::symlink("sub", (dir / "to_sub").c_str()), 0);
  struct Case {
    std::string path;
    int code;
  };
  // A directory, even one reached through a link, a trailing slash, "." or "..", gives EISDIR. An
  // empty path and a missing directory along the path give ENOENT, and a regular file used as a
  // directory gives ENOTDIR.
  const std::vector<Case> cases = {
      {dir / "sub", EISDIR},        {dir / "to_sub", EISDIR},      {dir / "sub/", EISDIR},
      {dir / ".", EISDIR},          {dir / "sub/..", EISDIR},      {"", ENOENT},
      {dir / "none/x.bin", ENOENT}, {dir / "sub/x.bin/y", ENOENT}, {dir / "file/x", ENOTDIR},
  };
  for (const Case& c : cases) {
    const std::string message =
        system_error_of([&] { OutputFile out(c.path, "image file"); }, c.code);
    EXPECT_EQ(message, "cannot create image file `" + c.path + "`: " + std::strerror(c.code));
  }
  try {
    // The std::string holds all 7 bytes, but as a C string it would stop at the zero; the output
    // refuses it with an IoError that shows the zero as \0.
    OutputFile out(std::string("a\0b.bin", 7), "image file");
    ADD_FAILURE() << "a path holding a zero byte was taken";
  } catch (const IoError& error) {
    EXPECT_STREQ(error.what(), "cannot create image file `a\\0b.bin`: the path holds a zero byte");
  }
  EXPECT_TRUE(test::temporary_files(dir / "sub").empty());
}

TEST(OutputFile, LongNameStillGetsATemporaryFileBesideIt) {
  ScratchDir dir;
  // 255 bytes is a common name-length limit on Linux file systems, so the name leaves no room to
  // grow, yet the temporary file must still be made in the same directory.
  const std::string name(255, 'n');
  OutputFile out(dir / name, "image file");
  out.write(text_bytes("long"));
  out.commit();
  EXPECT_EQ(dir.read(name), text_bytes("long"));
}

TEST(OutputFile, DevicesAreWrittenInPlace) {
  ScratchDir dir;
  ASSERT_EQ(::symlink("/dev/null", (dir / "null.bin").c_str()), 0);
  OutputFile null(dir / "null.bin", "image file");
  // /dev/null reached through a link is a character device, so it is written directly, with no
  // temporary file, and the link is left unchanged.
  EXPECT_TRUE(null.writes_directly());
  null.write(pattern(3 * OUTPUT_BUFFER_SIZE, 4));
  null.commit();
  EXPECT_EQ(link_target(dir / "null.bin"), "/dev/null");
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

TEST(OutputFile, PipeBehindAProcFdLinkIsWrittenInPlace) {
  // /proc/self/fd/N of a pipe links to "pipe:[inode]", which is no path: only
  // the system itself can follow it.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    OutputFile out("/proc/self/fd/" + std::to_string(ends[1]), "image file");
    EXPECT_TRUE(out.writes_directly());
    out.write(text_bytes("through the pipe"));
    out.commit();
  }
  ::close(ends[1]);
  char buffer[64] = {};
  // 16 is the length of "through the pipe"; the buffer's zero fill lets the bytes be compared as a
  // C string.
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 16);
  EXPECT_STREQ(buffer, "through the pipe");
  ::close(ends[0]);
}

TEST(OutputFile, FullDeviceFailsTheWriteThatReachesIt) {
  const std::string no_space = "cannot write image file `/dev/full`: No space left on device";
  // A large piece fails at write(); a small one is gathered and fails at commit().
  OutputFile large("/dev/full", "image file");
  EXPECT_EQ(system_error_of([&] { large.write(pattern(OUTPUT_BUFFER_SIZE, 5)); }, ENOSPC),
            no_space);
  EXPECT_THROW(large.commit(), std::logic_error);  // never a success after a failed write

  OutputFile small("/dev/full", "image file");
  small.write(text_bytes("x"));
  // The one gathered byte reaches /dev/full only at commit, which throws ENOSPC and leaves
  // committed() false.
  EXPECT_EQ(system_error_of([&] { small.commit(); }, ENOSPC), no_space);
  EXPECT_FALSE(small.committed());
}

TEST(OutputFile, FifoIsWrittenInPlaceForItsReader) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const Bytes content = pattern(3 * OUTPUT_BUFFER_SIZE + 3, 6);
  Bytes received;
  // Opening a FIFO for writing waits for a reader, so the reader thread must open it too for the
  // output's constructor to return.
  std::thread reader([&] {
    FILE* in = std::fopen((dir / "pipe").c_str(), "rb");
    if (in == nullptr) return;
    std::vector<std::uint8_t> buffer(65536);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      received.insert(received.end(), buffer.begin(), buffer.begin() + got);
    }
    std::fclose(in);
  });
  {
    OutputFile out(dir / "pipe", "image file");
    EXPECT_TRUE(out.writes_directly());
    out.write(content);
    out.commit();
  }
  reader.join();
  EXPECT_EQ(received, content);
  struct stat info {};
  // lstat shows the FIFO is still there and was not replaced by a regular file.
  ASSERT_EQ(::lstat((dir / "pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// never_replace refuses whatever occupies the name: a file, a directory, a dangling link or a link
// to a file. try_commit returns false, commit throws DestinationExists with EEXIST, and the
// dangling link's target is not created.
TEST(OutputFile, NeverReplaceRefusesAnythingAtThePath) {
  ScratchDir dir;
  dir.write("file.bin", "old key");
  std::filesystem::create_directories(dir / "dir.bin");
  ASSERT_EQ(::symlink("absent.bin", (dir / "dangling.bin").c_str()), 0);
  ASSERT_EQ(::symlink("file.bin", (dir / "link.bin").c_str()), 0);
  for (const std::string name : {"file.bin", "dir.bin", "dangling.bin", "link.bin"}) {
    {
      OutputFile out(dir / name, "keys file", {.secret = true, .never_replace = true});
      out.write(text_bytes("new key"));
      EXPECT_FALSE(out.try_commit()) << name;
      EXPECT_FALSE(out.committed());
      try {
        out.commit();
        ADD_FAILURE() << name << " was replaced";
      } catch (const DestinationExists& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
        EXPECT_EQ(std::string(error.what()),
                  "cannot create keys file `" + (dir / name) + "`: File exists");
      }
    }
    EXPECT_TRUE(test::temporary_files(dir.path()).empty()) << name;
  }
  EXPECT_EQ(dir.read("file.bin"), text_bytes("old key"));
  EXPECT_EQ(link_target(dir / "dangling.bin"), "absent.bin");
  EXPECT_FALSE(dir.exists("absent.bin"));
  EXPECT_EQ(link_target(dir / "link.bin"), "file.bin");
}

TEST(OutputFile, NeverReplaceTriesFurtherNamesWithTheSameContent) {
  ScratchDir dir;
  dir.write("keys.bin", "first");
  dir.write("keys-2.bin", "second");
  OutputFile out(dir / "keys.bin", "keys file", {.secret = true, .never_replace = true});
  out.write(pattern(4096, 7));
  int number = 1;
  while (!out.try_commit()) out.retarget(dir / ("keys-" + std::to_string(++number) + ".bin"));
  // keys.bin and keys-2.bin are taken, so the loop retargets twice and commits at keys-3.bin, with
  // the written bytes and the 0600 mode of a secret.
  EXPECT_EQ(number, 3);
  EXPECT_EQ(out.path(), dir / "keys-3.bin");
  EXPECT_EQ(dir.read("keys-3.bin"), pattern(4096, 7));
  EXPECT_EQ(dir.mode("keys-3.bin"), 0600u);
  EXPECT_EQ(dir.read("keys.bin"), text_bytes("first"));
  EXPECT_EQ(dir.read("keys-2.bin"), text_bytes("second"));
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());

  std::filesystem::create_directories(dir / "elsewhere");
  OutputFile moved(dir / "keys.bin", "keys file", {.never_replace = true});
  // retarget only moves a never_replace output within its directory: another directory throws
  // std::invalid_argument, and an output without never_replace throws std::logic_error.
  EXPECT_THROW(moved.retarget(dir / "elsewhere/keys.bin"), std::invalid_argument);
  OutputFile replacing(dir / "keys.bin", "keys file");
  EXPECT_THROW(replacing.retarget(dir / "keys-4.bin"), std::logic_error);
}

TEST(OutputFile, ConcurrentWritersEachLeaveAWholeFile) {
  ScratchDir dir;
  constexpr unsigned THREADS = 6;
  constexpr int ROUNDS = 8;
  // One buffer plus 4097 bytes, written as two halves of half a buffer plus 2048 each, so threads
  // interleave their writes around the buffer size.
  constexpr std::size_t SIZE = OUTPUT_BUFFER_SIZE + 4097;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < THREADS; ++t) {
    threads.emplace_back([&dir, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        for (const std::string& name : {std::string("shared.bin"), "own" + std::to_string(t)}) {
          OutputFile out(dir / name, "image file");
          const Bytes content = pattern(SIZE, t);
          // Two pieces, so that the writes of different threads interleave.
          out.write(std::span(content).first(SIZE / 2));
          out.write(std::span(content).subspan(SIZE / 2));
          out.commit();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const Bytes shared = dir.read("shared.bin");
  bool whole = false;
  for (unsigned t = 0; t < THREADS; ++t) {
    whole = whole || shared == pattern(SIZE, t);
    EXPECT_EQ(dir.read("own" + std::to_string(t)), pattern(SIZE, t));
  }
  // Any one thread's whole pattern is accepted for shared.bin, depending on which rename came
  // last.
  EXPECT_TRUE(whole) << "shared.bin is a mixture";
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// Makes one output per name, each already holding "new " followed by its name, all with the same
// options and ready to commit.
std::vector<OutputFile> outputs_of(const ScratchDir& dir, const std::vector<std::string>& names,
                                   OutputOptions options = {}) {
  std::vector<OutputFile> outputs;
  for (const std::string& name : names) {
    outputs.emplace_back(dir / name, "value file", options);
    outputs.back().write(text_bytes("new " + name));
  }
  return outputs;
}

// Many files made durable with one sync of their file system: all of them
// in place, or (a write failing) none.
TEST(CommitTogether, PutsEveryOutputInPlaceOrNone) {
  ScratchDir dir;
  dir.write("b.txt", "old b");
  ::mkdir((dir / "sub").c_str(), 0777);
  // sub/../c.txt resolves to c.txt in the scratch directory, beside the other two.
  std::vector<OutputFile> outputs = outputs_of(dir, {"a.txt", "b.txt", "sub/../c.txt"});
  commit_together(outputs);
  EXPECT_EQ(dir.read("a.txt"), text_bytes("new a.txt"));
  EXPECT_EQ(dir.read("b.txt"), text_bytes("new b.txt"));
  EXPECT_EQ(dir.read("c.txt"), text_bytes("new sub/../c.txt"));
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
  // committed() is true for every output of the group.
  for (const OutputFile& output : outputs) EXPECT_TRUE(output.committed());

  ASSERT_EQ(::symlink("/dev/full", (dir / "full.txt").c_str()), 0);
  std::vector<OutputFile> failing = outputs_of(dir, {"a.txt", "full.txt", "d.txt"});
  // full.txt links to /dev/full, whose write fails. a.txt keeps the first group's content and
  // d.txt never appears, so no output of the failing group is put in place.
  EXPECT_THROW(commit_together(failing), std::system_error);
  EXPECT_EQ(dir.read("a.txt"), text_bytes("new a.txt"));
  EXPECT_FALSE(dir.exists("d.txt"));
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

TEST(CommitTogether, StopsAtANameThatIsTaken) {
  ScratchDir dir;
  dir.write("b.txt", "old b");
  std::vector<OutputFile> outputs =
      outputs_of(dir, {"a.txt", "b.txt", "c.txt"}, {.secret = true, .never_replace = true});
  // With never_replace the commits go in order and stop at the taken b.txt: a.txt, before it, is
  // already in place, c.txt never appears, and every temporary file is removed.
  EXPECT_THROW(commit_together(outputs), DestinationExists);
  EXPECT_EQ(dir.read("a.txt"), text_bytes("new a.txt"));
  EXPECT_EQ(dir.read("b.txt"), text_bytes("old b"));
  EXPECT_FALSE(dir.exists("c.txt"));
  EXPECT_TRUE(test::temporary_files(dir.path()).empty());
}

}  // namespace
}  // namespace kelp
