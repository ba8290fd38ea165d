// What kelp_partition_tool writes, end to end: never one of the run's inputs
// nor a keys file, an export whole or not at all, nothing left behind by a
// file size limit or its signal, and no "std::bad_alloc".
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "address_sanitizer.hpp"
#include "builder_fixture.hpp"
#include "run_tool.hpp"
#include "test_keys.hpp"

namespace kelp::test {
namespace {

constexpr const char* ROWS =
    "key,type,encoding,value\n"
    "n,namespace,,\n"
    "s,data,string,hi\n"
    "b,file,binary,blob.dat\n";

std::string keys_file_text(std::uint8_t seed) {
  return patterned_keys_file(3, seed);
}

// small.bin from ROWS, enc.bin the same under keys.bin; hard.bin a hard link
// to keys.bin, link.bin a symbolic link to small.bin, other_keys.bin a keys
// file no run reads, x.values a copy of small.bin, and out/x.values/ an
// earlier export's value directory that holds an image and a keys file.
class ToolOutputs : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("rows.csv", ROWS);
    dir.write("blob.dat", "blob bytes");
    dir.write("keys.bin", keys_file_text(1));
    dir.write("other_keys.bin", keys_file_text(2));
    ASSERT_EQ(run_tool({"generate", "rows.csv", "small.bin", "0x3000"}, dir.path()).status, 0);
    ASSERT_EQ(
        run_tool({"encrypt", "rows.csv", "enc.bin", "0x3000", "--inputkey", "keys.bin"}, dir.path())
            .status,
        0);
    ASSERT_EQ(::link((dir / "keys.bin").c_str(), (dir / "hard.bin").c_str()), 0);
    ASSERT_EQ(::symlink("small.bin", (dir / "link.bin").c_str()), 0);
    dir.write("x.values", text_of(dir.read("small.bin")));
    dir.write("out/x.values/img.bin", text_of(dir.read("small.bin")));
    dir.write("out/x.values/k.bin", keys_file_text(1));
    ::mkdir((dir / "sub").c_str(), 0777);
  }

  ScratchDir dir;
};

TEST_F(ToolOutputs, NoOutputReplacesAnInputOrAKeysFile) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string refusing = "; refusing to overwrite it\n";
  const std::string keys_file =
      ": the file there is a keys file (64 key bytes, their CRC-32, 0xFF fill); a keys file is "
      "never replaced\n";
  const Case cases[] = {
      {{"export", "small.bin", "-o", "small.bin"},
       "kelp_partition_tool: error: CSV file `small.bin` is the image `small.bin`" + refusing},
      {{"export", "small.bin", "-o", "./sub/../small.bin"},
       "kelp_partition_tool: error: CSV file `./sub/../small.bin` is the image `small.bin`" +
           refusing},
      {{"export", "link.bin", "-o", "small.bin"},
       "kelp_partition_tool: error: CSV file `small.bin` is the image `link.bin`" + refusing},
      {{"export", "enc.bin", "--key", "keys.bin", "--format", "json", "-o", "keys.bin"},
       "kelp_partition_tool: error: JSON file `keys.bin` is the keys file `keys.bin`" + refusing},
      {{"export", "enc.bin", "--key", "keys.bin", "--format", "json", "-o", "hard.bin"},
       "kelp_partition_tool: error: JSON file `hard.bin` is the keys file `keys.bin`" + refusing},
      {{"export", "small.bin", "--format", "json", "-o", "link.bin"},
       "kelp_partition_tool: error: JSON file `link.bin` is the image `small.bin`" + refusing},
      {{"export", "x.values", "-o", "x.csv"},
       "kelp_partition_tool: error: value directory `x.values` is the image `x.values`" + refusing},
      {{"export", "out/x.values/img.bin", "-o", "out/x.csv"},
       "kelp_partition_tool: error: value directory `out/x.values` holds the image "
       "`out/x.values/img.bin`; refusing to "
       "replace it\n"},
      {{"export", "enc.bin", "--key", "out/x.values/k.bin", "-o", "out/x.csv"},
       "kelp_partition_tool: error: value directory `out/x.values` holds the keys file "
       "`out/x.values/k.bin`; refusing "
       "to replace it\n"},
      {{"deps", "rows.csv", "--target", "t.bin", "-o", "rows.csv"},
       "kelp_partition_tool: error: depfile `rows.csv` is the CSV file `rows.csv`" + refusing},
      {{"deps", "rows.csv", "--target", "t.bin", "-o", "./blob.dat"},
       "kelp_partition_tool: error: depfile `./blob.dat` is the file a row reads `blob.dat`" +
           refusing},
      {{"deps", "rows.csv", "--target", "small.bin", "-o", "small.bin"},
       "kelp_partition_tool: error: depfile `small.bin` is the target image `small.bin`" +
           refusing},
      {{"deps", "rows.csv", "--target", "t.bin", "--link-dir", "."},
       "kelp_partition_tool: error: link directory `.` holds the target image `t.bin`; refusing to "
       "replace it\n"},
      {{"export", "small.bin", "--format", "json", "-o", "other_keys.bin"},
       "kelp_partition_tool: error: JSON file `other_keys.bin`" + keys_file},
      {{"export", "small.bin", "-o", "other_keys.bin"},
       "kelp_partition_tool: error: CSV file `other_keys.bin`" + keys_file},
      {{"deps", "rows.csv", "--target", "t.bin", "-o", "other_keys.bin"},
       "kelp_partition_tool: error: depfile `other_keys.bin`" + keys_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_tool_refusal(dir, c.args, 2, c.err);
  }
}

// The generator's image and decrypted image never replace a keys file either.
TEST_F(ToolOutputs, TheGeneratorNeverReplacesAKeysFile) {
  const std::string keys_file =
      "`: the file there is a keys file (64 key bytes, their CRC-32, 0xFF fill); a keys file is "
      "never replaced\n";
  const std::vector<std::vector<std::string>> runs = {
      {"generate", "rows.csv", "other_keys.bin", "0x3000"},
      {"encrypt", "rows.csv", "other_keys.bin", "0x3000", "--inputkey", "keys.bin"},
      {"decrypt", "enc.bin", "keys.bin", "other_keys.bin"},
  };
  const auto before = dir.tree();
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    const RunResult run = run_tool(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string noun = args[0] == "decrypt" ? "decrypted image" : "image file";
    EXPECT_EQ(run.err, "Error: " + noun + " `" + (dir / "other_keys.bin") + keys_file);
    EXPECT_EQ(dir.tree(), before);
  }
}

// An image whose strings need value files: `lines` of text with a line break,
// each `length` bytes long.
Bytes image_with_value_files(int lines, std::size_t length, char fill) {
  MemoryBuilder b(FormatVersion::v2, 8 * 4096);
  b.ns("n");
  for (int i = 0; i < lines; ++i) {
    b.data(std::string("k").append(std::to_string(i)), "string",
           std::string(length, fill).append("\nend"));
  }
  return b.close();
}

// An export that fails part of the way over an earlier one leaves the
// earlier CSV file and value directory byte for byte, and nothing else.
TEST_F(ToolOutputs, AnExportThatFailsLeavesTheEarlierOneAsItWas) {
  const Bytes first = image_with_value_files(2, 100, 'a');
  const Bytes second = image_with_value_files(3, 1500, 'b');
  dir.write("first.bin", text_of(first));
  dir.write("second.bin", text_of(second));
  ASSERT_EQ(run_reader_tool({"export", "first.bin", "-o", "exp/x.csv"}, dir.path()).status, 0);
  const auto earlier = dir.tree("exp");
  ASSERT_TRUE(earlier.contains("x.values/0003_k1.txt"));
  struct Case {
    const char* what;
    std::size_t limit;
    bool ignore_signal;
  };
  const Case cases[] = {
      {"the CSV file meets the limit", 50, true},
      {"the CSV file meets the limit, SIGXFSZ", 50, false},
      {"a value file meets the limit", 1000, true},
      {"a value file meets the limit, SIGXFSZ", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run =
        run_program(reader_tool_path(), {"export", "second.bin", "-o", "exp/x.csv"}, dir.path(), {},
                    c.limit, std::nullopt, c.ignore_signal);
    if (c.ignore_signal) {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.status, 128 + SIGXFSZ);
    }
    EXPECT_EQ(dir.tree("exp"), earlier);
  }
  // Unhindered, the new export replaces the earlier one whole.
  ASSERT_EQ(run_reader_tool({"export", "second.bin", "-o", "exp/x.csv"}, dir.path()).status, 0);
  const auto replaced = dir.tree("exp");
  EXPECT_EQ(replaced.size(), 5u) << "the CSV file, the directory and three value files";
  EXPECT_EQ(replaced.at("x.values/0002_k0.txt"), std::string(1500, 'b') + "\nend");
  EXPECT_EQ(replaced.at("x.values/0004_k2.txt"), std::string(1500, 'b') + "\nend");
}

TEST_F(ToolOutputs, AnExportToADirectoryMakesNothing) {
  dir.write("out/d.csv/inside.txt", "kept");
  const Bytes image = image_with_value_files(1, 10, 'c');
  dir.write("lines.bin", text_of(image));
  const auto before = dir.tree();
  const RunResult run = run_reader_tool({"export", "lines.bin", "-o", "out/d.csv"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "kelp_partition_tool: error: cannot create CSV file `out/d.csv`: Is a directory\n");
  EXPECT_EQ(dir.tree(), before);
}

// The exported CSV names its value files from its own directory, so that
// the two can move together; an absolute -o names them absolutely.
TEST_F(ToolOutputs, ExportedCsvFilesAreRelocatable) {
  const Bytes image = image_with_value_files(1, 10, 'd');
  dir.write("lines.bin", text_of(image));
  ASSERT_EQ(run_reader_tool({"export", "lines.bin", "-o", "out/deep/x.csv"}, dir.path()).status, 0);
  EXPECT_NE(text_of(dir.read("out/deep/x.csv")).find("\nfile,k0,string,x.values/0002_k0.txt\n"),
            std::string::npos);
  std::filesystem::rename(dir / "out/deep", dir / "moved");
  const RunResult again = run_tool({"generate", "x.csv", "../again.bin", "0x8000"}, dir / "moved");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(dir.read("again.bin"), image);

  ASSERT_EQ(run_reader_tool({"export", "lines.bin", "-o", dir / "abs/x.csv"}, dir.path()).status,
            0);
  EXPECT_NE(text_of(dir.read("abs/x.csv"))
                .find("\nfile,k0,string," + (dir / "abs/x.values/0002_k0.txt") + "\n"),
            std::string::npos);
}

// Every output a file size limit stops: nothing stays, with SIGXFSZ ignored
// (the write fails) or not (the signal ends the run).
TEST_F(ToolOutputs, AFileSizeLimitLeavesNoOutputBehind) {
  const std::vector<std::vector<std::string>> runs = {
      {"export", "small.bin", "--format", "json", "-o", "out/content.json"},
      {"deps", "rows.csv", "--target", "t.bin", "-o", "out/t.d"},
      {"deps", "rows.csv", "--target", "t.bin", "-o", "out/t.d", "--link-dir", "out/links"},
      {"export", "small.bin", "-o", "out/small.csv"},
  };
  const auto before = dir.tree();
  for (const auto& args : runs) {
    for (const bool ignore_signal : {true, false}) {
      SCOPED_TRACE(testing::PrintToString(args) + (ignore_signal ? "" : ", SIGXFSZ"));
      const RunResult run =
          run_program(reader_tool_path(), args, dir.path(), {}, 20, std::nullopt, ignore_signal);
      EXPECT_EQ(run.status, ignore_signal ? 2 : 128 + SIGXFSZ) << run.err;
      EXPECT_EQ(dir.tree(), before);
    }
  }
}

TEST_F(ToolOutputs, RunningOutOfMemoryNamesTheInput) {
#if defined(KELP_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer needs more memory than the limit leaves";
#else
  const std::string big = dir.write("big.bin", "");
  ASSERT_EQ(::truncate(big.c_str(), off_t{256} << 20), 0);
  const RunResult run =
      run_program(reader_tool_path(), {"dump", "big.bin"}, dir.path(), {}, {}, 64u << 20);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "kelp_partition_tool: error: not enough memory for dump of image `big.bin` (268435456 "
            "bytes)\n");
#endif
}

}  // namespace
}  // namespace kelp::test
