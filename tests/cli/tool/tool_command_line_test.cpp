// kelp_partition_tool's command line as a person meets it: the version, `-`
// for standard input and output, the help texts and the shape of its messages.
#include <gtest/gtest.h>

#include "run_tool.hpp"

namespace kelp::test {
namespace {

// The smallest useful CSV: its header, one namespace and one u8 item.
constexpr const char* ONE_ITEM_ROWS = "key,type,encoding,value\nn,namespace,,\na,data,u8,1\n";

class ToolCommandLine : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("rows.csv", ONE_ITEM_ROWS);
    // ASSERT stops the test here if the image cannot be built, since every test below reads
    // img.bin.
    ASSERT_EQ(run_tool({"generate", "rows.csv", "img.bin", "0x3000"}, dir.path()).status, 0);
  }

  // The tool run by the shell, for redirections: `tool` stands for its path.
  RunResult shell(const std::string& line) {
    // Single quotes keep a path that holds blanks whole as one shell word.
    const std::string tool = "'" + reader_tool_path() + "'";
    std::string command = line;
    // Only the first "tool" in the line is replaced, so it must come before any other word holding
    // those letters.
    command.replace(command.find("tool"), 4, tool);
    // Runs in the scratch directory so that redirections such as `<img.bin` find the files there.
    return run_program("/bin/sh", {"-c", command}, dir.path());
  }

  ScratchDir dir;
};

TEST_F(ToolCommandLine, VersionIsTheProjectVersion) {
  for (const char* flag : {"--version", "-V"}) {
    const RunResult run = run_reader_tool({flag}, dir.path());
    EXPECT_EQ(run.status, 0) << flag;
    // KELP_VERSION comes from the build; both flags must print exactly this one line.
    EXPECT_EQ(run.out, std::string("kelp_partition_tool ") + KELP_VERSION + "\n") << flag;
    EXPECT_EQ(run.err, "") << flag;
  }
  // size and check keep their own --version, the format version.
  EXPECT_EQ(run_reader_tool({"size", "rows.csv", "--version", "1"}, dir.path()).status, 0);
}

// `-` reads standard input and writes standard output, giving what the
// named file gives.
TEST_F(ToolCommandLine, DashIsStandardInputAndOutput) {
  const struct {
    std::vector<std::string> named;
    std::string with_dash;
  } cases[] = {
      {{"dump", "img.bin"}, "tool dump - <img.bin"},
      {{"verify", "img.bin", "--format", "json"}, "tool verify --format json - <img.bin"},
      {{"export", "img.bin", "--format", "json"}, "tool export img.bin --format json -o -"},
      {{"export", "img.bin", "--format", "json"}, "tool export - --format json -o - <img.bin"},
      {{"diff", "img.bin", "img.bin"}, "tool diff img.bin - <img.bin"},
      {{"size", "rows.csv"}, "tool size - <rows.csv"},
      {{"check", "rows.csv"}, "tool check - <rows.csv"},
      {{"deps", "rows.csv", "--target", "x.bin"}, "tool deps rows.csv --target x.bin -o -"},
  };
  // A snapshot of the directory; after each case the tree must still match it, so `-o -` writes no
  // file.
  const auto before = dir.tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with_dash);
    const RunResult named = run_reader_tool(c.named, dir.path());
    const RunResult dashed = shell(c.with_dash);
    EXPECT_EQ(dashed.status, named.status);
    // Checked first so that a case where both forms print nothing cannot pass as equal.
    EXPECT_NE(dashed.out, "");
    EXPECT_EQ(dashed.out, named.out);
    EXPECT_EQ(dashed.err, "");
    EXPECT_EQ(dir.tree(), before);
  }
}

TEST_F(ToolCommandLine, DashIsRefusedWhereItCannotServe) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"export", "img.bin", "-o", "-"},
       "kelp_partition_tool: error: export as CSV cannot write to standard output: values a CSV "
       "field cannot hold are written to files beside it; give -o OUT.csv, or use --format json\n"},
      {{"diff", "-", "-"},
       "kelp_partition_tool: error: diff reads both images from standard input; give at most one "
       "of them as `-`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Exit status 2 with this exact message, whatever else `expect_tool_refusal` checks.
    expect_tool_refusal(dir, c.args, 2, c.err);
  }
}

TEST_F(ToolCommandLine, HelpReadsCleanly) {
  const RunResult size = run_reader_tool({"size", "--help"}, dir.path());
  EXPECT_EQ(size.status, 0);
  // The whole help text is matched exactly, blank lines included.
  EXPECT_EQ(size.out,
            "The smallest partition size that holds a CSV file's rows, and how full each page is\n"
            "Usage: kelp_partition_tool size [OPTIONS] csv\n\n"
            "Arguments:\n"
            "  csv REQUIRED                CSV file in the generator's format\n\n"
            "Options:\n"
            "  -h,--help                   show this help message and exit\n"
            "  --version {1,2}             Format version (default: 2)\n"
            "  --format {text,json}        Output form (default: text)\n\n");

  const RunResult top = run_reader_tool({"--help"}, dir.path());
  EXPECT_EQ(top.status, 0);
  // Only pieces of the top-level help are matched, so commands can be added without changing this
  // test.
  EXPECT_NE(top.out.find("Usage: kelp_partition_tool [OPTIONS] COMMAND\n"), std::string::npos);
  EXPECT_NE(top.out.find("\nCommands:\n  dump "), std::string::npos);
  EXPECT_NE(top.out.find("  -V,--version                show the program's version and exit\n"),
            std::string::npos);

  // No command's help shows CLI11's type beside its check, nor another word
  // for the commands.
  for (const char* command : {"dump", "verify", "export", "diff", "map", "size", "deps", "check",
                              "batch", "convert", "build"}) {
    SCOPED_TRACE(command);
    const RunResult help = run_reader_tool({command, "-h"}, dir.path());
    EXPECT_EQ(help.status, 0);
    // "ubcommand" matches both "Subcommand" and "subcommand"; the others are type labels CLI11 can
    // print.
    for (const char* artefact : {"}:{", "INT:", "UINT", "TEXT:", "ubcommand", "Positionals"}) {
      EXPECT_EQ(help.out.find(artefact), std::string::npos) << artefact;
    }
  }
}

// Every message: "kelp_partition_tool: error: ", the place where there is
// one, the message, and a hint where one helps.
TEST_F(ToolCommandLine, MessagesHaveOneShape) {
  dir.write("bad.csv", "key,type,encoding,value\nn,namespace,,\na,data,u9,1\n");
  dir.write("utf.csv", "key,type,encoding,value\nn,namespace,,\n\xff,data,u8,1\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"size", "bad.csv"},
       "bad.csv:3:3: u9: Unsupported encoding; the encodings are u8, i8, u16, i16, u32, i32, u64, "
       "i64, string, binary, hex2bin, base64"},
      {{"size", "utf.csv"}, "utf.csv:3: the line is not valid UTF-8"},
      {{"dump", "none.bin"}, "cannot open image `none.bin`: No such file or directory"},
      {{"convert", "img.bin", "o.hex", "--to", "ihex", "--record-size", "8"},
       "--record-size: 8 not in {16,32}; run with -h for help"},
      {{"diff", "img.bin"}, "image_b is required; run with -h for help"},
      {{"check", "rows.csv", "--size", "0x1000"},
       "--size 0x1000: Minimum KELP partition size needed is 0x3000 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult run = run_reader_tool(c.args, dir.path());
    // Every refusal exits with status 2, prints nothing on standard output and writes one line
    // after the common prefix.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelp_partition_tool: error: " + c.err + "\n");
  }
}

}  // namespace
}  // namespace kelp::test
