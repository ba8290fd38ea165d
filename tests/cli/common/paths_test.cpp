/*
 * Unit tests for the path helpers behind the command line: extension_of and has_bin_extension find
 * and check a file's extension, expand_home replaces a leading tilde, and set_target_filepath
 * joins an output directory with a file path, creates directories and writes any warning to the
 * stream it is given. StartedIn passes record_start_directory to InDirectory for a scratch
 * directory, and in_start_dir expands "<w>" from start_directory(), so the SetTargetFilepath tests
 * build StartedIn before expanding any case text. EnvVar changes an environment variable for one
 * scope. Refusals arrive as a thrown RunEnd carrying its message and stream.
 */
#include "cli/common/paths.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/common/run_end.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::absolute_path_warning;
using test::ScratchDir;
using test::tree_of;

// Runs a test step inside `dir` as if the program had started there.
class StartedIn : public test::InDirectory {
 public:
  explicit StartedIn(const std::string& dir) : InDirectory(dir, record_start_directory) {}
};

// Sets an environment variable for the scope of a test step.
class EnvVar {
 public:
  // Saves any current value first, so the destructor can tell an unset variable from one that was
  // set.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The name is kept as a pointer, not copied; callers pass string literals, which last for the
  // whole run.
  const char* name_;
  // Empty when the variable was unset; the destructor then removes it instead of setting it to an
  // empty string.
  std::optional<std::string> previous_;
};

// "<w>" at the start stands for the working directory at start-up.
std::string in_start_dir(std::string text) {
  if (text.starts_with("<w>")) text.replace(0, 3, start_directory());
  return text;
}

TEST(ExtensionOf, LastComponentFromItsLastDot) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  // The extension runs from the last dot of the last component; names that start with their dots,
  // such as "..bin" or "...", have none, and "out." gives just ".".
  const Case cases[] = {
      {"out.bin", ".bin"},         {"a.tar.bin", ".bin"},       {"out.BIN", ".BIN"},
      {"out.binx", ".binx"},       {"out.xbin", ".xbin"},       {"out.", "."},
      {"a..bin", ".bin"},          {"/x/y.d/z.bin", ".bin"},    {"out", std::nullopt},
      {".bin", std::nullopt},      {"..bin", std::nullopt},     {"...", std::nullopt},
      {"keys/.bin", std::nullopt}, {"dir.d/out", std::nullopt}, {"dir/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extension_of(c.path), c.extension);
    // has_bin_extension holds only for an exact, case-sensitive ".bin".
    EXPECT_EQ(has_bin_extension(c.path), c.extension == ".bin");
  }
}

TEST(ExpandHome, LeadingTildeOnly) {
  // The root account's home comes from the password database, so the "~root/x" case matches
  // whatever host runs it.
  const passwd* root = getpwnam("root");
  ASSERT_NE(root, nullptr);
  const std::string root_home = root->pw_dir;
  // With HOME "/h/", "~" gives "/h" and "~/x" gives "/h/x": the trailing slash of HOME is not
  // doubled.
  EnvVar home("HOME", "/h/");
  struct Case {
    const char* path;
    std::string expanded;
  };
  // An unknown user name, and a tilde that is not the first character, are left as written.
  const Case cases[] = {
      {"~", "/h"},
      {"~/x", "/h/x"},
      {"~/", "/h/"},
      {"~root/x", root_home + "/x"},
      {"~no_such_user_kelp/x", "~no_such_user_kelp/x"},
      {"x/~", "x/~"},
      {"/~/x", "/~/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_home(c.path), c.expanded) << c.path;
  // A HOME of "/" is not trimmed to nothing: "~" stays "/" and "~/x" becomes "/x".
  EnvVar root_as_home("HOME", "/");
  EXPECT_EQ(expand_home("~"), "/");
  EXPECT_EQ(expand_home("~/x"), "/x");
}

TEST(SetTargetFilepath, ResolvesCreatesAndWarns) {
  struct Case {
    std::string outdir;
    std::string filepath;
    std::string want_outdir;
    std::string want_path;
    bool warns;
    std::set<std::string> tree;  // everything in the directory afterwards
  };
  // A file path without an extension gets ".bin" appended, so "dir/" becomes "dir/.bin". An
  // absolute file path empties the returned outdir and warns unless outdir was the very same text
  // as the start directory. Each tree lists directories only: set_target_filepath does not create
  // the file itself.
  const Case cases[] = {
      {"<w>", "img/out.bin", "<w>", "<w>/img/out.bin", false, {"img"}},
      {"build", "k", "build", "build/k.bin", false, {"build"}},
      {"keys/", "k.bin", "keys/", "keys/k.bin", false, {"keys"}},
      {"<w>/", "k.bin", "<w>/", "<w>/k.bin", false, {}},
      {"<w>", "<w>/abs/x.bin", "", "<w>/abs/x.bin", false, {"abs"}},
      {".", "<w>/abs/x.bin", "", "<w>/abs/x.bin", true, {"abs"}},
      {"build", "<w>/abs/x.bin", "", "<w>/abs/x.bin", true, {"build", "abs"}},
      {"<w>/", "<w>/x.bin", "", "<w>/x.bin", true, {}},        // not the very same text
      {".", "<w>/abs/k", "", "<w>/abs/k.bin", true, {"abs"}},  // warns with ".bin" added
      {"", "out.bin", "", "out.bin", false, {}},
      {"", "out", "", "out.bin", false, {}},
      {"", ".bin", "", ".bin.bin", false, {}},
      {"", "dir/", "", "dir/.bin", false, {"dir"}},
      {"<w>", "~/out.bin", "<w>", "<w>/~/out.bin", false, {"~"}},
      {"a/b", "c//d/x.bin", "a/b", "a/b/c//d/x.bin", false, {"a", "a/b", "a/b/c", "a/b/c/d"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    StartedIn in(dir.path());
    SCOPED_TRACE("outdir `" + c.outdir + "`, file path `" + c.filepath + "`");
    std::ostringstream printed;
    // Returns the resolved output directory and file path as a pair.
    const auto [outdir, path] =
        set_target_filepath(in_start_dir(c.outdir), in_start_dir(c.filepath), printed);
    const std::string out = printed.str();
    EXPECT_EQ(outdir, in_start_dir(c.want_outdir));
    EXPECT_EQ(path, in_start_dir(c.want_path));
    EXPECT_EQ(out, c.warns ? absolute_path_warning(in_start_dir(c.want_path)) : "");
    EXPECT_EQ(tree_of(dir.path()), c.tree);
  }
}

// The tilde is expanded in the returned values too, and the missing home directory is created
// along with imgs.
TEST(SetTargetFilepath, TildeOutdirResolvesUnderHome) {
  ScratchDir dir;
  StartedIn in(dir.path());
  EnvVar home("HOME", dir / "home");
  const auto [outdir, path] = set_target_filepath("~/imgs", "out.bin", std::cout);
  EXPECT_EQ(outdir, dir / "home/imgs");
  EXPECT_EQ(path, dir / "home/imgs/out.bin");
  EXPECT_EQ(tree_of(dir.path()), (std::set<std::string>{"home", "home/imgs"}));
}

// The extension check runs before "newdir" would be made, so the scratch directory stays empty.
TEST(SetTargetFilepath, BadExtensionIsRefusedBeforeAnythingIsCreated) {
  for (const char* filepath : {"out.txt", "out.BIN", "out.", "img/out.binx", "/x/out.xbin"}) {
    ScratchDir dir;
    StartedIn in(dir.path());
    try {
      set_target_filepath("newdir", filepath, std::cout);
      // Reached only if no RunEnd was thrown.
      ADD_FAILURE() << filepath << " accepted";
    } catch (const RunEnd& end) {
      // The message has no trailing newline; the command-line tests see one added when it is
      // printed.
      EXPECT_EQ(std::string(end.what()),
                "Error: `" + std::string(filepath) + "`. Only `.bin` extension allowed.");
      EXPECT_EQ(end.stream(), RunEnd::Stream::error);
    }
    EXPECT_TRUE(tree_of(dir.path()).empty()) << filepath;
  }
}

TEST(SetTargetFilepath, DirectoryThatCannotBeCreatedIsNamedWithTheReason) {
  struct Case {
    const char* outdir;
    const char* filepath;
    const char* named;  // the directory the message names
    std::set<std::string> tree;
  };
  // A regular file stands in the way: permission bits do not stop root.
  const Case cases[] = {
      {"blocker", "x.bin", "blocker", {"blocker"}},
      {"blocker/sub", "x.bin", "blocker", {"blocker"}},
      {"<w>", "blocker/deeper/x.bin", "<w>/blocker", {"blocker"}},
      // The output directory is made before the file's directory fails, and stays.
      {"made", "<w>/blocker/x.bin", "<w>/blocker", {"blocker", "made"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("blocker", "");
    StartedIn in(dir.path());
    SCOPED_TRACE(std::string(c.outdir) + " " + c.filepath);
    try {
      set_target_filepath(in_start_dir(c.outdir), in_start_dir(c.filepath), std::cout);
      ADD_FAILURE() << "no refusal";
    } catch (const RunEnd& end) {
      EXPECT_EQ(std::string(end.what()),
                "Error: cannot create directory `" + in_start_dir(c.named) + "`: File exists");
      EXPECT_EQ(end.stream(), RunEnd::Stream::error);
    }
    EXPECT_EQ(tree_of(dir.path()), c.tree);
  }
}

}  // namespace
}  // namespace kelp
