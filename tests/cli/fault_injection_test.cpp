// Outputs that cannot be written, inputs that cannot be read, and hostile
// inputs: the exit status and the files left behind, and never a partial file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "image_bytes.hpp"
#include "kelp/keys_file.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::run_tool;
using test::ScratchDir;

constexpr const char* ROWS = "key,type,encoding,value\nk,data,string,hello\n";
constexpr const char* SUCCESS = "Created KELP binary";

std::string keys_file_text() {
  test::Bytes key(64);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 7);
  const auto bytes = keys_file_bytes(EncryptionKey::from_bytes(key));
  return {bytes.begin(), bytes.end()};
}

void expect_names(const test::RunResult& result, const std::string& what) {
  EXPECT_NE(result.err.find(what), std::string::npos) << result.err;
}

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

TEST(FaultInjection, FullDeviceAsKeysFileKeepsTheDeviceMode) {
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
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST(FaultInjection, FullDeviceAsDecryptedImage) {
  ScratchDir dir;
  dir.write("in.bin", std::string(4096, '\x42'));
  dir.write("key.bin", keys_file_text());
  ASSERT_EQ(::symlink("/dev/full", (dir / "dec.bin").c_str()), 0);
  const auto result = run_tool({"decrypt", "in.bin", "key.bin", "dec.bin"}, dir.path());
  EXPECT_EQ(result.status, 1);
  expect_names(result, dir / "dec.bin");
  EXPECT_EQ(result.out, "");
}

// A file size limit makes the write stop part of the way through.
TEST(FaultInjection, ShortWritesLeaveEmptyFilesNeverPartialOnes) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::size_t limit;
  };
  const Case cases[] = {
      {{"generate", "rows.csv", "out.bin", "0x6000"}, "out.bin", 8192},
      {{"decrypt", "in.bin", "key.bin", "dec.bin"}, "dec.bin", 8192},
      {{"generate-key", "--keyfile", "k.bin"}, "keys/k.bin", 100},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("rows.csv", ROWS);
    dir.write("in.bin", std::string(0x6000, '\xFF'));
    dir.write("key.bin", keys_file_text());
    const auto result = run_tool(c.args, dir.path(), {}, c.limit);
    SCOPED_TRACE(c.output);
    EXPECT_EQ(result.status, 1);
    expect_names(result, c.output);
    EXPECT_EQ(result.out.find("Created"), std::string::npos) << result.out;
    ASSERT_TRUE(dir.exists(c.output));
    EXPECT_TRUE(dir.read(c.output).empty());
  }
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

TEST(FaultInjection, FileRowsThatCannotBeRead) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ::mkdir((dir / "adir").c_str(), 0755);
  for (const std::string target : {"adir", "missing.dat", "fifo"}) {
    dir.write("rows.csv", "key,type,encoding,value\nk,file,binary," + target + "\n");
    const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000"}, dir.path());
    SCOPED_TRACE(target);
    EXPECT_EQ(result.status, 1);
    expect_names(result, "`" + target + "`");
    EXPECT_TRUE(dir.exists("out.bin"));
    EXPECT_TRUE(dir.read("out.bin").empty());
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
    EXPECT_TRUE(dir.read("out.bin").empty());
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
#if defined(__SANITIZE_ADDRESS__)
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

  dir.write("big.csv", "key,type,encoding,value\nk,data,u8,1\nbig,data,base64," +
                           std::string(64u << 20, 'A') + "\n");
  const auto row =
      run_tool({"generate", "big.csv", "big.bin", "0x3000"}, dir.path(), {}, {}, LIMIT);
  EXPECT_EQ(row.status, 1);
  EXPECT_EQ(row.err, "Error: not enough memory for the row at line 3 of CSV file `big.csv`.\n");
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
  EXPECT_TRUE(dir.read("b.bin").empty());
}

}  // namespace
}  // namespace kelp
