// The rules deps writes, read by the real Make and Ninja: a second build does
// nothing and a changed file remakes the target, whatever characters the
// names hold; a name one of them cannot read is refused, or named by a link.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/io_error.hpp"
#include "run_tool.hpp"

namespace kelp::test {
namespace {

const std::string MAKE = "/usr/bin/make";
const std::string NINJA = "/usr/bin/ninja";

enum class Tool { make, ninja_deps, ninja_depfile };

std::string name_of(Tool tool) {
  switch (tool) {
    case Tool::make:
      return "make";
    case Tool::ninja_deps:
      return "ninja (deps = gcc)";
    case Tool::ninja_depfile:
      return "ninja (depfile)";
  }
  return "";
}

// A name as a Ninja build file writes it.
std::string ninja_escaped(const std::string& path) {
  std::string escaped;
  for (const char c : path) {
    if (c == '$' || c == ' ' || c == ':') escaped += '$';
    escaped += c;
  }
  return escaped;
}

// A build of `target` (absolute) whose dependencies come from the rule deps
// wrote to `depfile`; the recipe says "MADE".
void write_build_files(const ScratchDir& dir, Tool tool, const std::string& target) {
  if (tool == Tool::make) {
    dir.write("Makefile",
              "-include image.d\n"
              "%.bin:\n"
              "\t@echo MADE\n"
              "\t@touch '$@'\n");
    return;
  }
  std::string ninja =
      "rule gen\n"
      "  command = echo MADE && touch '" +
      target +
      "'\n"
      "  depfile = image.d\n";
  if (tool == Tool::ninja_deps) ninja += "  deps = gcc\n";
  ninja += "build " + ninja_escaped(target) + ": gen\n";
  dir.write("build.ninja", ninja);
}

// Runs the build: true when the recipe ran.
bool build(const ScratchDir& dir, Tool tool, const std::string& target) {
  const RunResult run = tool == Tool::make ? run_program(MAKE, {"-s", target}, dir.path())
                                           : run_program(NINJA, {}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  return run.out.find("MADE") != std::string::npos;
}

// Sets the modification time of `path` an hour before that of `newer`, as
// if `newer` had changed since: whatever the resolution of the clock.
void make_older(const std::string& path, const std::string& newer) {
  struct stat info {};
  ASSERT_EQ(::stat(newer.c_str(), &info), 0);
  timespec times[2] = {info.st_mtim, info.st_mtim};
  times[0].tv_sec -= 3600;
  times[1].tv_sec -= 3600;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class DepsBuild : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(MAKE) || !std::filesystem::exists(NINJA)) {
      GTEST_SKIP() << "make and ninja are needed";
    }
  }

  // deps for a CSV file whose "file" row names `files/<name>`, then each
  // build tool: it makes the target once, then not again until the file changes.
  void expect_builds(const std::string& name, const std::string& target_name,
                     const std::vector<std::string>& deps_options = {}) {
    for (const Tool tool : {Tool::make, Tool::ninja_deps, Tool::ninja_depfile}) {
      SCOPED_TRACE("file `" + name + "`, target `" + target_name + "`, " + name_of(tool));
      ScratchDir dir;
      const std::string file = dir.write("files/" + name, "value");
      dir.write("rows.csv", "key,type,encoding,value\nk,file,binary,files/" + name + "\n");
      const std::string target = dir / target_name;
      std::filesystem::create_directories(std::filesystem::path(target).parent_path());
      std::vector<std::string> args{"deps", "rows.csv", "--target", target, "-o", "image.d"};
      args.insert(args.end(), deps_options.begin(), deps_options.end());
      const RunResult deps = run_reader_tool(args, dir.path());
      ASSERT_EQ(deps.status, 0) << deps.err;
      write_build_files(dir, tool, target);
      EXPECT_TRUE(build(dir, tool, target)) << "first build";
      EXPECT_FALSE(build(dir, tool, target)) << "second build";
      make_older(target, file);
      EXPECT_TRUE(build(dir, tool, target)) << "build after the file changed";
      EXPECT_FALSE(build(dir, tool, target)) << "build after that";
    }
  }
};

TEST_F(DepsBuild, NamesThatBothReadBackAreEscaped) {
  for (const std::string name : {"plain.der", "a b.der", "a#b.der", "a$b.der", "a:b.der", "a%b.der",
                                 "a\\b.der", "x(1).der", "a]b{c}!d@e~f.der", "\xC3\xBC.der"}) {
    expect_builds(name, "out/image.bin");
  }
  for (const std::string target : {"out dir/image#1.bin", "out/a:b.bin"}) {
    expect_builds("plain.der", target);
  }
}

// What one of them cannot read is refused before anything is written; with
// a link directory, every such file is named by a link and builds alike.
TEST_F(DepsBuild, NamesOneOfThemCannotReadAreRefusedOrLinked) {
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"a;b", "`;`, which Make reads as the start of a recipe and Ninja as the end of a name"},
      {"a|b",
       "`|`, which Make reads as the start of order-only prerequisites and Ninja as the end of a "
       "name"},
      {"a=b", "`=`, which Make reads as a variable assignment"},
      {"a*b", "`*`, which Make reads as a wildcard"},
      {"a?b", "`?`, which Make reads as a wildcard"},
      {"a[b", "`[`, which Make reads as a wildcard"},
      {"a'b", "`'`, which Ninja reads as the end of a name"},
      {"a&b", "`&`, which Ninja reads as the end of a name"},
      {"a\tb", "a control character, which Ninja cannot read in a name"},
      {"a:", "a `:` at its end, which Ninja reads as the end of a target"},
      {"a\\ b",
       "a backslash before a blank, `#`, `$`, `:` or the end of the name, which Make and Ninja "
       "read as an escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("files/" + c.name, "value");
    dir.write("rows.csv", "key,type,encoding,value\nk,file,binary,files/" + c.name + "\n");
    const RunResult run =
        run_reader_tool({"deps", "rows.csv", "--target", "image.bin", "-o", "image.d"}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kelp_partition_tool: error: the file a row reads `files/" +
                           std::string(c.name == "a\tb" ? "a\\tb" : c.name) + "` holds " +
                           c.reason + "; a Make rule cannot name it\n");
    EXPECT_FALSE(dir.exists("image.d"));
    expect_builds(c.name, "out/image.bin", {"--link-dir", "links"});
  }
  ScratchDir dir;
  dir.write("rows.csv", "key,type,encoding,value\n");
  const Case targets[] = {
      {"a\nb.bin", "a line break, which ends a rule"},
      {"a%b.bin", "`%`, which Make reads as a pattern in a target and Ninja cannot escape"},
  };
  for (const Case& c : targets) {
    const RunResult run = run_reader_tool({"deps", "rows.csv", "--target", c.name}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelp_partition_tool: error: the target image " + quoted_path(c.name) +
                           " holds " + c.reason + "; a Make rule cannot name it\n");
  }
}

}  // namespace
}  // namespace kelp::test
