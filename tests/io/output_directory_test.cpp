// A directory output replaces the directory at its path in one step, or not
// at all: through failures, rollbacks and interruptions at every stage.
#include "io/output_directory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "image_bytes.hpp"
#include "io/io_error.hpp"
#include "io/tree_removal.hpp"
#include "kelp/keys_file.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::ScratchDir;

// Views the string's characters as unsigned bytes, with no copy, in the form that the outputs'
// write and add take.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Trees in the form ScratchDir::tree() gives them: path to content, with a directory listed under
// its name with a trailing slash and empty content.
const std::map<std::string, std::string> OLD_EXPORT = {
    {"x.csv", "old csv"}, {"x.values/", ""}, {"x.values/0001_a.txt", "old a"}};
// The new export differs from the old one in both the CSV text and the value file's name, so any
// mixture of the two shows up when trees are compared.
const std::map<std::string, std::string> NEW_EXPORT = {
    {"x.csv", "new csv"}, {"x.values/", ""}, {"x.values/0002_b.dat", "new b"}};

// A scratch directory holding an earlier export, x.csv and x.values/.
class EarlierExport {
 public:
  EarlierExport() {
    dir.write("x.csv", "old csv");
    dir.write("x.values/0001_a.txt", "old a");
  }
  ScratchDir dir;
};

// Replaces x.values with one file and commits x.csv with it.
void export_new(const ScratchDir& dir) {
  OutputDirectory values(dir / "x.values", "value directory");
  OutputFile csv(dir / "x.csv", "CSV file");
  csv.write(bytes_of("new csv"));
  values.add({"0002_b.dat", bytes_of("new b")});
  // swap_in puts the new directory at x.values before the CSV file is committed; the rollback
  // cases below show that the old directory is kept aside until then.
  values.swap_in();
  // commit_with commits the CSV file and the directory as one step. The interruption case shows
  // that once it returns, the new export stays, even before the old directory is removed.
  values.commit_with(csv);
  EXPECT_EQ(values.finish(), 0);
}

// The same export is run over an earlier one and over an empty directory. Both must end as exactly
// NEW_EXPORT, so the old 0001_a.txt is gone and no staging or temporary entry remains.
TEST(OutputDirectory, ReplacesTheDirectoryWithTheFileThatNamesIt) {
  EarlierExport earlier;
  export_new(earlier.dir);
  EXPECT_EQ(earlier.dir.tree(), NEW_EXPORT);

  ScratchDir fresh;  // no earlier export
  export_new(fresh);
  EXPECT_EQ(fresh.tree(), NEW_EXPORT);
}

// A directory output given no files leaves no directory at all: after swap_in nothing is at
// x.values, and after the commit only the new CSV file remains.
TEST(OutputDirectory, WithNoFileTheOldDirectoryGoes) {
  EarlierExport earlier;
  {
    OutputDirectory values(earlier.dir / "x.values", "value directory");
    OutputFile csv(earlier.dir / "x.csv", "CSV file");
    csv.write(bytes_of("new csv"));
    values.swap_in();
    EXPECT_FALSE(earlier.dir.exists("x.values"));
    values.commit_with(csv);
  }
  EXPECT_EQ(earlier.dir.tree(), (std::map<std::string, std::string>{{"x.csv", "new csv"}}));
}

// Whatever stage a directory output is left at without its commit, the
// earlier directory is back as it was and nothing else stays.
TEST(OutputDirectory, AnOutputNotCommittedLeavesTheEarlierOneAsItWas) {
  struct Case {
    const char* stage;
    std::function<void(OutputDirectory&)> steps;
  };
  // The four stages at which an output can be abandoned. "moved aside" swaps in with nothing
  // added, so the old directory has only been moved away and nothing is in its place.
  const Case cases[] = {
      {"created", [](OutputDirectory&) {}},
      {"staged",
       [](OutputDirectory& values) {
         values.add({"0002_b.dat", bytes_of("new b")});
       }},
      {"swapped in",
       [](OutputDirectory& values) {
         values.add({"0002_b.dat", bytes_of("new b")});
         values.swap_in();
       }},
      {"moved aside", [](OutputDirectory& values) { values.swap_in(); }},
  };
  for (const Case& c : cases) {
    // Each stage is ended both by the destructor alone and by roll_back followed by the
    // destructor, so a destruction after roll_back must not undo the work twice.
    for (const bool explicit_roll_back : {false, true}) {
      SCOPED_TRACE(std::string(c.stage) + (explicit_roll_back ? ", rolled back" : ""));
      EarlierExport earlier;
      {
        OutputDirectory values(earlier.dir / "x.values", "value directory");
        c.steps(values);
        if (explicit_roll_back) values.roll_back();
      }
      // Comparing the whole tree also shows that no staging or moved-aside directory is left
      // beside x.values.
      EXPECT_EQ(earlier.dir.tree(), OLD_EXPORT);
    }
  }
}

// A commit that fails undoes the swap: the CSV file and the directory it
// names stay the earlier ones.
TEST(OutputDirectory, AFailedCommitRollsTheSwapBack) {
  EarlierExport earlier;
  OutputDirectory values(earlier.dir / "x.values", "value directory");
  OutputFile csv(earlier.dir / "x.csv", "CSV file");
  csv.write(bytes_of("new csv"));
  values.add({"0002_b.dat", bytes_of("new b")});
  values.swap_in();
  // A keys file put where the CSV file goes refuses the commit.
  const Bytes key(KEYS_FILE_KEY_SIZE, 0x5A);
  const auto keys = keys_file_bytes(EncryptionKey::from_bytes(key));
  // The keys file is written after swap_in, so the refusal happens inside commit_with, when the
  // directory has already been swapped.
  earlier.dir.write("x.csv", std::string(keys.begin(), keys.end()));
  EXPECT_THROW(values.commit_with(csv), KeysFileInTheWay);
  // Expected: the old export, with the keys file untouched at x.csv. The new CSV bytes never land,
  // and x.values holds 0001_a.txt again.
  auto expected = OLD_EXPORT;
  expected["x.csv"] = std::string(keys.begin(), keys.end());
  EXPECT_EQ(earlier.dir.tree(), expected);
}

TEST(OutputDirectory, RefusesWhatCannotBeReplaced) {
  ScratchDir dir;
  dir.write("file.values", "a file");
  // Yields the error text thrown by the constructor, or "accepted" if the constructor did not
  // throw.
  const std::string message = [&] {
    try {
      OutputDirectory values(dir / "file.values", "value directory");
    } catch (const std::system_error& error) {
      // A regular file at the path is refused at construction with ENOTDIR, before anything is
      // staged.
      EXPECT_EQ(error.code().value(), ENOTDIR);
      return std::string(error.what());
    }
    return std::string("accepted");
  }();
  EXPECT_EQ(message,
            "cannot replace value directory `" + (dir / "file.values") + "`: Not a directory");

  // A keys file in the old directory is lost with it, unless the new one
  // holds the same bytes under the same name.
  const Bytes key(KEYS_FILE_KEY_SIZE, 0x21);
  const auto keys = keys_file_bytes(EncryptionKey::from_bytes(key));
  dir.write("x.values/same.bin", std::string(keys.begin(), keys.end()));
  // same holds the keys file's exact bytes; other keeps the name but not the content.
  const DirectoryFile same{"same.bin", keys};
  const DirectoryFile other{"same.bin", bytes_of("other bytes")};
  const auto refused_path = [&](const DirectoryFile& file) {
    try {
      // A temporary OutputDirectory is checked by refuse_keys_files against a one-element span of
      // new files, and is destroyed in the same statement.
      OutputDirectory(dir / "x.values", "value directory").refuse_keys_files({&file, 1});
    } catch (const KeysFileInTheWay& refused) {
      return refused.place().file.value_or("");
    }
    return std::string("accepted");
  };
  // A keys file whose name and bytes match a new file is accepted; the same name with other bytes
  // is refused at the keys file's path.
  EXPECT_EQ(refused_path(same), "accepted");
  EXPECT_EQ(refused_path(other), dir / "x.values/same.bin");
  // A keys file nested in a subdirectory has no match among the new files, so the same list is now
  // refused at that nested path.
  dir.write("x.values/sub/k.bin", std::string(keys.begin(), keys.end()));
  EXPECT_EQ(refused_path(same), dir / "x.values/sub/k.bin");
}

// remove_tree deletes a tree given by a name relative to a directory descriptor, and returns 0 or
// an errno value. The FIFO and the symbolic link inside are removed as entries, so the directory
// the link points to keeps its file.
TEST(TreeRemoval, RemovesEveryLevelAndNoLinkTarget) {
  ScratchDir dir;
  dir.write("outside/kept.txt", "kept");
  dir.write("tree/a.txt", "a");
  dir.write("tree/sub/deeper/b.txt", "b");
  ASSERT_EQ(::mkfifo((dir / "tree/sub/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/sub/link").c_str()), 0);
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(remove_tree(fd, "tree"), 0);
  // A missing name yields ENOENT rather than success.
  EXPECT_EQ(remove_tree(fd, "absent"), ENOENT);
  ::close(fd);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"outside"});
  EXPECT_EQ(dir.read("outside/kept.txt"), Bytes({'k', 'e', 'p', 't'}));
}

// A forked child that builds an export to a stage and is then interrupted:
// the interruption's handler undoes what the stage left.
TEST(OutputDirectory, AnInterruptionAtEveryStageLeavesOneWholeExport) {
  struct Case {
    const char* stage;
    std::function<void(OutputDirectory&, OutputFile&)> steps;
    // Tells which whole export must remain: the new one when commit_with returned before the
    // signal, otherwise the tree as it was before.
    bool committed;
  };
  const Case cases[] = {
      {"staged",
       [](OutputDirectory& values, OutputFile&) {
         values.add({"0002_b.dat", bytes_of("new b")});
       },
       false},
      {"swapped in",
       [](OutputDirectory& values, OutputFile&) {
         values.add({"0002_b.dat", bytes_of("new b")});
         values.swap_in();
       },
       false},
      {"committed, the old directory not yet removed",
       [](OutputDirectory& values, OutputFile& csv) {
         values.add({"0002_b.dat", bytes_of("new b")});
         values.swap_in();
         values.commit_with(csv);
       },
       true},
  };
  for (const Case& c : cases) {
    for (const bool earlier_export : {true, false}) {
      SCOPED_TRACE(std::string(c.stage) + (earlier_export ? "" : ", no earlier export"));
      ScratchDir dir;
      if (earlier_export) {
        dir.write("x.csv", "old csv");
        dir.write("x.values/0001_a.txt", "old a");
      }
      const auto before = dir.tree();
      // Forking confines the SIGTERM, the handler and the alarm to the child; the parent only
      // waits and compares trees.
      const pid_t child = ::fork();
      if (child == 0) {
        ::alarm(20);
        install_interrupt_cleanup();
        OutputDirectory values(dir / "x.values", "value directory");
        OutputFile csv(dir / "x.csv", "CSV file");
        csv.write(bytes_of("new csv"));
        c.steps(values, csv);
        ::raise(SIGTERM);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // The child must end by SIGTERM itself, so after cleaning up, the handler ends the process
      // by that signal rather than by a normal exit.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      // A committed stage must show exactly NEW_EXPORT even though the old directory was still
      // aside, so the handler removes that directory rather than putting it back.
      EXPECT_EQ(dir.tree(), c.committed ? NEW_EXPORT : before);
    }
  }
}

}  // namespace
}  // namespace kelp
