// End-to-end runs of the command line: help, parser refusals, the size and
// extension rules and output-path resolution, seen from outside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "image_bytes.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::absolute_path_warning;
using test::run_tool;
using test::ScratchDir;
using test::tree_of;

// A CSV header with no data rows; runs that need an input write it as rows.csv, so their outcome
// rests on argument handling alone.
constexpr const char* HEADER = "key,type,encoding,value\n";

// The exact text the top-level help must print, compared whole: it starts and ends with a blank
// line, so a change in spacing or command order fails HelpTextsAsWritten.
const std::string TOP_HELP = R"(
ORBA KELP partition generation utility
Usage: kelp_partition_gen [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   show this help message and exit

Commands:

  Run kelp_partition_gen {command} -h for additional help

  generate                    Generate KELP partition
  generate-key                Generate keys for encryption
  encrypt                     Generate KELP encrypted partition
  decrypt                     Decrypt KELP encrypted partition

)";

// The full help for generate; unlike TOP_HELP it begins on its first line with no leading blank.
const std::string GENERATE_HELP = R"(Generate KELP partition
Usage: kelp_partition_gen generate [OPTIONS] input output size

Positionals:
  input TEXT REQUIRED         Path to CSV file to parse
  output TEXT REQUIRED        Path to output KELP binary file
  size TEXT REQUIRED          Size of KELP partition in bytes
                              (must be multiple of 4096)

Options:
  -h,--help                   show this help message and exit
  --version {1,2}             Set multipage blob version.
                              Version 1 - Multipage blob support disabled.
                              Version 2 - Multipage blob support enabled.
                              Default: Version 2
  --outdir OUTDIR             Output directory to store files created
                              (Default: current directory)

)";

// The usage line the parser writes to standard error right before its error message, as
// ParserRefusalsPrintUsageAndEndWithStatus2 expects.
const std::string TOP_USAGE = "Usage: kelp_partition_gen [OPTIONS] SUBCOMMAND\n";
const std::string GENERATE_USAGE =
    "Usage: kelp_partition_gen generate [OPTIONS] input output size\n";

// Standard output of a successful generate run at the default version 2; path is the output path
// as the program reports it, e.g. the scratch directory joined with "out.bin" when no --outdir is
// given.
std::string success_output(const std::string& path) {
  return "\nCreating KELP binary with version: V2 - Multipage Blob Support Enabled\n"
         "\nCreated KELP binary: ===> " +
         path + "\n";
}

// Each case runs in the same scratch directory, and every one must exit 0 with the help on
// standard output and nothing on standard error.
TEST(CommandLine, HelpTextsAsWritten) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    // Refers to TOP_HELP or GENERATE_HELP, namespace-scope strings that outlive the cases array.
    const std::string& help;
  };
  const Case cases[] = {{{"-h"}, TOP_HELP},
                        {{"--help"}, TOP_HELP},
                        {{"-h", "generate", "rows.csv"}, TOP_HELP},
                        {{"generate", "-h"}, GENERATE_HELP},
                        {{"generate", "rows.csv", "--help"}, GENERATE_HELP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = run_tool(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.help);
    EXPECT_EQ(result.err, "");
  }
}

// Only the first line and the usage line of each subcommand's help are checked here, not the whole
// text.
TEST(CommandLine, EveryLevelAnswersHelpWithStatus0) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  };
  // The last case is a complete encrypt command with --keygen, yet -h still wins over running it.
  const Case cases[] = {
      {{"generate-key", "-h"}, "Generate keys for encryption\n"},
      {{"encrypt", "-h"}, "Generate KELP encrypted partition\n"},
      {{"decrypt", "-h"}, "Decrypt KELP encrypted partition\n"},
      {{"encrypt", "in.csv", "out.bin", "0x3000", "--keygen", "-h"},
       "Generate KELP encrypted partition\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = run_tool(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with(c.first_line)) << result.out;
    // The usage line names the subcommand, taken from the first argument of the case.
    EXPECT_NE(result.out.find("Usage: kelp_partition_gen " + c.args[0] + " [OPTIONS]"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
  }
  // No run created any file or directory, the --keygen one included, so help ends the run before
  // anything is written.
  EXPECT_TRUE(tree_of(dir.path()).empty());
}

// Parser refusals exit with 2, apart from the 1 that the size, extension and path rules give; they
// print nothing on standard output and write the usage line and then one error line on standard
// error.
TEST(CommandLine, ParserRefusalsPrintUsageAndEndWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
    std::string error;
  };
  const std::string generate_error = "kelp_partition_gen generate: error: ";
  const std::string top_error = "kelp_partition_gen: error: ";
  // A generate command missing only its size; --outdir made lets the final tree check show that
  // the output directory is never created on a refusal.
  const std::vector<std::string> run = {"generate", "--outdir", "made", "rows.csv", "out.bin"};
  // Appends tail to a copy of run; e.g. with({"0x3000", "extra"}) gives the complete command plus
  // one surplus positional.
  const auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = run;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  // Subcommand names are case-sensitive, so "Generate" is an invalid command; only the first
  // missing positional is named; and --version takes just the decimal choices 1 and 2, so "0x1",
  // "2.0" and an empty value are invalid ints rather than invalid choices.
  const Case cases[] = {
      {{}, TOP_USAGE, top_error + "A subcommand is required"},
      {{"bogus"},
       TOP_USAGE,
       top_error +
           "invalid command 'bogus' (choose from generate, generate-key, encrypt, decrypt)"},
      {{"--bogus"}, TOP_USAGE, top_error + "The following argument was not expected: --bogus"},
      {{"Generate", "rows.csv", "out.bin", "0x3000"},
       TOP_USAGE,
       top_error + "invalid command 'Generate' (choose from generate, generate-key, encrypt, "
                   "decrypt)"},
      {with({"0x3000", "--bogus"}), GENERATE_USAGE,
       generate_error + "The following argument was not expected: --bogus"},
      {with({"0x3000", "extra"}), GENERATE_USAGE,
       generate_error + "The following argument was not expected: extra"},
      {with({}), GENERATE_USAGE, generate_error + "size is required"},
      {{"generate"}, GENERATE_USAGE, generate_error + "input is required"},
      {with({"0x3000", "--version"}), GENERATE_USAGE,
       generate_error + "--version: 1 required {1,2} missing"},
      {{"generate", "rows.csv", "out.bin", "0x3000", "--outdir"},
       GENERATE_USAGE,
       generate_error + "--outdir: 1 required OUTDIR missing"},
      {with({"0x3000", "--version", "3"}), GENERATE_USAGE,
       generate_error + "--version: invalid choice: '3' (choose from 1, 2)"},
      {with({"0x3000", "--version", "0"}), GENERATE_USAGE,
       generate_error + "--version: invalid choice: '0' (choose from 1, 2)"},
      {with({"0x3000", "--version", "-1"}), GENERATE_USAGE,
       generate_error + "--version: invalid choice: '-1' (choose from 1, 2)"},
      {with({"0x3000", "--version", "x"}), GENERATE_USAGE,
       generate_error + "--version: invalid int value: 'x'"},
      {with({"0x3000", "--version", "0x1"}), GENERATE_USAGE,
       generate_error + "--version: invalid int value: '0x1'"},
      {with({"0x3000", "--version", "2.0"}), GENERATE_USAGE,
       generate_error + "--version: invalid int value: '2.0'"},
      {with({"0x3000", "--version", ""}), GENERATE_USAGE,
       generate_error + "--version: invalid int value: ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Each case gets a fresh directory holding only rows.csv, so the tree check sees anything the
    // refused run created.
    ScratchDir dir;
    dir.write("rows.csv", HEADER);
    const auto result = run_tool(c.args, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.usage + c.error + "\n");
    EXPECT_EQ(tree_of(dir.path()), std::set<std::string>{"rows.csv"});
  }
}

// Leading zeros, surrounding spaces and a plus sign all still read as version 1, in contrast with
// the stricter size parsing.
TEST(CommandLine, VersionIsReadAsADecimalInteger) {
  for (const char* version : {"1", "01", " 1 ", "+1"}) {
    ScratchDir dir;
    dir.write("rows.csv", HEADER);
    const auto result =
        run_tool({"generate", "rows.csv", "out.bin", "0x3000", "--version", version}, dir.path());
    EXPECT_EQ(result.status, 0) << version;
    // The version-1 message replaces the V2 one that success_output builds, and without --outdir
    // the path is the scratch directory joined with out.bin.
    EXPECT_EQ(result.out,
              "\nCreating KELP binary with version: V1 - Multipage Blob Support Disabled\n"
              "\nCreated KELP binary: ===> " +
                  (dir / "out.bin") + "\n");
    EXPECT_EQ(dir.read("out.bin").at(8), 0xFF) << "version byte of page 0";
  }
}

// Both --version and --outdir are given twice; the later value of each is the one used.
TEST(CommandLine, RepeatedOptionTakesItsLastValue) {
  ScratchDir dir;
  dir.write("rows.csv", HEADER);
  const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000", "--version", "2",
                                "--outdir", "a", "--version", "1", "--outdir", "b"},
                               dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  // The byte matches the version-1 runs above, so the second --version took effect, and the file
  // landed under the second --outdir.
  EXPECT_EQ(dir.read("b/out.bin").at(8), 0xFF);
  // The earlier --outdir a is never created, not just overridden after creation.
  EXPECT_FALSE(dir.exists("a"));
}

// Size failures exit with 1 and leave only rows.csv, although the output path has a subdirectory
// and --outdir is given, so the size is checked before any directory is made.
TEST(CommandLine, BadSizesEndTheRunBeforeAnythingIsCreated) {
  struct Case {
    const char* size;
    std::string out;
    std::string err;
  };
  // Text that is not a number is reported on standard output, while the rule failures below go to
  // standard error.
  const auto not_a_number = [](const std::string& size) {
    return "Error: invalid size `" + size +
           "`: not a number (decimal, or hexadecimal, octal or binary with 0x, 0o or 0b)\n";
  };
  const std::string not_multiple = "Size of partition must be multiple of 4096\n";
  const std::string too_small = "Minimum KELP partition size needed is 0x3000 bytes.\n";
  const std::string too_large =
      "Error: partition size must not exceed 0x100000000 bytes (4 GiB, a 32-bit flash address "
      "space).\n";
  // "012288" is refused for its leading zero. "-1" fails the multiple rule before the minimum is
  // checked, while "-4096" is a multiple and so is too small. "0x100001000" is one 4096-byte page
  // above 0x100000000, and the last value, far beyond 64 bits, is reported as too large rather
  // than as not a number.
  const Case cases[] = {
      {"012288", not_a_number("012288"), ""},
      {"3e3", not_a_number("3e3"), ""},
      {"1__0", not_a_number("1__0"), ""},
      {"0x", not_a_number("0x"), ""},
      {"", not_a_number(""), ""},
      {"+ 1", not_a_number("+ 1"), ""},
      {"4097", "", not_multiple},
      {"-1", "", not_multiple},
      {"0x2000", "", too_small},
      {"0", "", too_small},
      {"-4096", "", too_small},
      {"0x100001000", "", too_large},
      {"0x1000000000000000000000000", "", too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ScratchDir dir;
    dir.write("rows.csv", HEADER);
    const auto result =
        run_tool({"generate", "rows.csv", "img/out.bin", c.size, "--outdir", "made"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(tree_of(dir.path()), std::set<std::string>{"rows.csv"});
  }
}

// Surrounding whitespace is trimmed, an underscore may follow the base prefix, and the image is
// exactly the parsed size: 0b11000000000000 is 2^13 + 2^12 = 12288 = 0x3000, and 0o4_0000 is 4 ×
// 8^4 = 16384 = 0x4000.
TEST(CommandLine, AcceptedSizesGiveImagesOfThatSize) {
  struct Case {
    const char* size;
    std::size_t length;
  };
  const Case cases[] = {{"0x3000", 0x3000},
                        {" 12288\t", 0x3000},
                        {"0x_3000", 0x3000},
                        {"0b11000000000000", 0x3000},
                        {"0o4_0000", 0x4000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ScratchDir dir;
    dir.write("rows.csv", HEADER);
    const auto result = run_tool({"generate", "rows.csv", "out.bin", c.size}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, success_output(dir / "out.bin"));
    EXPECT_EQ(dir.read("out.bin").size(), c.length);
  }
}

// The last path component must end in exactly ".bin", lowercase, counted from its last dot; a name
// that is only ".bin" or "..bin" has no extension, a dot in a directory name does not count, and
// "img/out.bin.txt" ends in ".txt".
TEST(CommandLine, OutputWithoutBinExtensionIsRefused) {
  for (const char* output : {"out.BIN", "out.binx", "out.xbin", "out.", "out", ".bin", "..bin",
                             "keys/.bin", "dir.d/out", "img/out.bin.txt"}) {
    SCOPED_TRACE(output);
    ScratchDir dir;
    dir.write("rows.csv", HEADER);
    const auto result =
        run_tool({"generate", "rows.csv", output, "0x3000", "--outdir", "made"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: `" + std::string(output) + "`. Only `.bin` extension allowed.\n");
    // The refusal comes before --outdir made or any parent directory is created.
    EXPECT_EQ(tree_of(dir.path()), std::set<std::string>{"rows.csv"});
  }
}

// A leading "<w>" in a case stands for the scratch directory, which is the run's working
// directory.
TEST(CommandLine, OutputPathsAreResolvedAgainstTheOutputDirectory) {
  struct Case {
    std::vector<std::string> args;  // after "generate rows.csv"; "<w>" is the directory
    std::string shown;              // the path in the messages
    std::string warning;            // the path in the absolute-path warning, if any
    std::set<std::string> tree;
  };
  // Without --outdir a relative output resolves against the absolute working directory. With
  // --outdir the path is shown as typed, a trailing slash adds no second slash, and an empty
  // --outdir leaves the bare name. An absolute output ignores --outdir, which is still created,
  // and is warned about only when --outdir was given. A leading "~" in the output path is not
  // expanded: a directory literally named "~" is made.
  const Case cases[] = {
      {{"img/out.bin", "0x3000"}, "<w>/img/out.bin", "", {"img", "img/out.bin"}},
      {{"a.tar.bin", "0x3000"}, "<w>/a.tar.bin", "", {"a.tar.bin"}},
      {{"out.bin", "0x3000", "--outdir", "build"}, "build/out.bin", "", {"build", "build/out.bin"}},
      {{"out.bin", "0x3000", "--outdir", "keys/"}, "keys/out.bin", "", {"keys", "keys/out.bin"}},
      {{"out.bin", "0x3000", "--outdir", ""}, "out.bin", "", {"out.bin"}},
      {{"<w>/abs/out.bin", "0x3000"}, "<w>/abs/out.bin", "", {"abs", "abs/out.bin"}},
      {{"<w>/abs/out.bin", "0x3000", "--outdir", "."},
       "<w>/abs/out.bin",
       "<w>/abs/out.bin",
       {"abs", "abs/out.bin"}},
      {{"<w>/abs/out.bin", "0x3000", "--outdir", "build"},
       "<w>/abs/out.bin",
       "<w>/abs/out.bin",
       {"abs", "abs/out.bin", "build"}},
      {{"~/out.bin", "0x3000"}, "<w>/~/out.bin", "", {"~", "~/out.bin"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // Replaces a leading "<w>" with the scratch path and leaves any other text unchanged.
    const auto at = [&](std::string text) {
      if (text.starts_with("<w>")) text.replace(0, 3, dir.path());
      return text;
    };
    std::vector<std::string> args{"generate", "rows.csv"};
    for (const auto& a : c.args) args.push_back(at(a));
    SCOPED_TRACE(testing::PrintToString(args));
    dir.write("rows.csv", HEADER);
    const auto result = run_tool(args, dir.path());
    EXPECT_EQ(result.status, 0);
    // When a warning is expected it comes before the success message on standard output.
    const std::string warning = c.warning.empty() ? "" : absolute_path_warning(at(c.warning));
    EXPECT_EQ(result.out, warning + success_output(at(c.shown)));
    EXPECT_EQ(result.err, "");
    // The expected tree, plus the input file, which is added here rather than listed in every
    // case.
    std::set<std::string> tree = c.tree;
    tree.insert("rows.csv");
    EXPECT_EQ(tree_of(dir.path()), tree);
  }
}

// Unlike the output path, a "~" at the start of --outdir is expanded from HOME, which this run
// gets pointing into the scratch directory.
TEST(CommandLine, TildeOutdirIsTheHomeDirectory) {
  ScratchDir dir;
  dir.write("rows.csv", HEADER);
  // Creates the home directory ahead of the run, so only imgs below it has to be made.
  dir.write("home/.keep", "");
  const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000", "--outdir", "~/imgs"},
                               dir.path(), {{"HOME", dir / "home"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, success_output(dir / "home/imgs/out.bin"));
  EXPECT_EQ(result.err, "");
  // 0x3000u is unsigned to match the size type it is compared with.
  EXPECT_EQ(dir.read("home/imgs/out.bin").size(), 0x3000u);
}

// A regular file named blocker sits where a directory must be made, so creation fails with "File
// exists".
TEST(CommandLine, DirectoryThatCannotBeCreated) {
  struct Case {
    std::vector<std::string> args;  // after "generate rows.csv"
    std::string named;
  };
  // The message names the first component that cannot be made: as typed for --outdir, and joined
  // to the absolute working directory for a directory in the output path.
  const Case cases[] = {
      {{"out.bin", "0x3000", "--outdir", "blocker/sub"}, "blocker"},
      {{"blocker/out.bin", "0x3000"}, "<w>/blocker"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("rows.csv", HEADER);
    dir.write("blocker", "");  // a regular file in the way; root ignores permission bits
    std::vector<std::string> args{"generate", "rows.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = run_tool(args, dir.path());
    std::string named = c.named;
    if (named.starts_with("<w>")) named.replace(0, 3, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: cannot create directory `" + named + "`: File exists\n");
    // Only the input and the blocking file remain, so no partial directories are left.
    EXPECT_EQ(tree_of(dir.path()), (std::set<std::string>{"blocker", "rows.csv"}));
  }
}

}  // namespace
}  // namespace kelp
