// examples/sample.csv built into whole images, each pinned by its SHA-256 so
// that a change of any byte shows: version 2, version 1 (the sample less its
// 9000-byte firmware row, which version 1 cannot hold) and version 2
// encrypted under the test key in golden/test_keys.bin. The generator, run
// as a user runs it, and the library must both give the pinned digest.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "csv/csv_rows.hpp"
#include "kelp/image_builder.hpp"
#include "kelp/keys_file.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::InDirectory;
using test::run_tool;
using test::ScratchDir;

constexpr const char* SIZE = "0x6000";
constexpr std::uint64_t PARTITION_SIZE = 0x6000;
constexpr const char* SAMPLE = "examples/sample.csv";
constexpr const char* TEST_KEYS = "tests/cli/golden/test_keys.bin";

struct Golden {
  const char* name;
  FormatVersion version;
  bool encrypted;
  const char* sha256;
};

void PrintTo(const Golden& golden, std::ostream* out) {
  *out << golden.name;
}

const Golden GOLDEN[] = {
    {"Version2", FormatVersion::v2, false,
     "27b30d84272ca837b552209f08bade98c92b713efa11491a065d234909fd096e"},
    {"Version1", FormatVersion::v1, false,
     "ef07beaacdadab944ba2663d44344b215eeae0b20e1734c4004e7f928f7ea0ec"},
    {"Version2Encrypted", FormatVersion::v2, true,
     "facb1463ad6910c06c1a5e4bda70522518bb218da35cb559d58e1db6068a0ee0"},
};

std::string sha256(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    ADD_FAILURE() << "SHA-256 failed";
    return "";
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += DIGITS[digest[i] >> 4];
    text += DIGITS[digest[i] & 15];
  }
  return text;
}

Bytes source_file(const std::string& name) {
  std::ifstream in(std::string(KELP_SOURCE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The CSV file a case builds from: the sample itself, or for version 1 a
// copy in `dir` without the firmware row. Its `file` rows name files
// relative to the source directory, where the builds run.
std::string csv_for(const Golden& golden, const ScratchDir& dir) {
  if (golden.version == FormatVersion::v2) return SAMPLE;
  const Bytes sample = source_file(SAMPLE);
  std::istringstream lines(std::string(sample.begin(), sample.end()));
  std::string rows;
  std::size_t dropped = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("firmware,", 0) == 0) {
      ++dropped;
    } else {
      rows += line + "\n";
    }
  }
  EXPECT_EQ(dropped, 1u);
  return dir.write("sample_v1.csv", rows);
}

Bytes build_with_library(const Golden& golden, const std::string& csv_path) {
  Bytes image;
  MemorySink sink(image);
  BuildOptions options{PARTITION_SIZE, golden.version, std::nullopt};
  if (golden.encrypted) options.key = key_from_keys_file(source_file(TEST_KEYS));
  ImageBuilder builder(sink, options);
  std::FILE* file = std::fopen(csv_path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << csv_path;
  if (file == nullptr) return image;
  CsvReader csv(file, csv_path);
  write_csv_rows(csv, builder);
  std::fclose(file);
  builder.finish();
  return image;
}

class GoldenImage : public testing::TestWithParam<Golden> {};

TEST_P(GoldenImage, GeneratorGivesThePinnedDigest) {
  const Golden& golden = GetParam();
  ScratchDir dir;
  std::vector<std::string> args{golden.encrypted ? "encrypt" : "generate",
                                csv_for(golden, dir),
                                dir / "image.bin",
                                SIZE,
                                "--version",
                                golden.version == FormatVersion::v1 ? "1" : "2"};
  if (golden.encrypted) args.insert(args.end(), {"--inputkey", TEST_KEYS});
  const auto result = run_tool(args, KELP_SOURCE_DIR);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  const Bytes image = dir.read("image.bin");
  EXPECT_EQ(image.size(), PARTITION_SIZE);
  EXPECT_EQ(sha256(image), golden.sha256);
}

TEST_P(GoldenImage, LibraryGivesThePinnedDigest) {
  const Golden& golden = GetParam();
  ScratchDir dir;
  const std::string csv = csv_for(golden, dir);
  const InDirectory in_source(KELP_SOURCE_DIR);
  const Bytes image = build_with_library(golden, csv);
  EXPECT_EQ(image.size(), PARTITION_SIZE);
  EXPECT_EQ(sha256(image), golden.sha256);
}

INSTANTIATE_TEST_SUITE_P(Sample, GoldenImage, testing::ValuesIn(GOLDEN),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture is a keys file as the generator writes one, of a key that says
// what it is.
TEST(GoldenImage, TestKeysFileHoldsATestKey) {
  const Bytes file = source_file(TEST_KEYS);
  EXPECT_EQ(file, keys_file_bytes(key_from_keys_file(file)));
  EXPECT_EQ(std::string(file.begin(), file.begin() + 64),
            "TEST KEY, NOT SECRET: data half.TEST KEY, NOT SECRET: tweak half");
}

// doc/FORMAT.md quotes these images in blocks of xxd lines, each block
// fenced as "hexdump <file>": every line must be the file's bytes at its
// offset.
TEST(FormatDocument, HexdumpsShowTheBytesOfTheGoldenImages) {
  ScratchDir dir;
  std::map<std::string, Bytes> files;
  {
    const InDirectory in_source(KELP_SOURCE_DIR);
    files["sample.bin"] = build_with_library(GOLDEN[0], csv_for(GOLDEN[0], dir));
    files["sample-v1.bin"] = build_with_library(GOLDEN[1], csv_for(GOLDEN[1], dir));
    files["sample-encrypted.bin"] = build_with_library(GOLDEN[2], csv_for(GOLDEN[2], dir));
  }
  files["test_keys.bin"] = source_file(TEST_KEYS);
  const Bytes document = source_file("doc/FORMAT.md");
  std::istringstream lines(std::string(document.begin(), document.end()));
  const std::regex dump_line("([0-9a-f]{8}):((?: [0-9a-f]{2}){1,16})");
  const Bytes* file = nullptr;
  std::string name;
  std::map<std::string, std::size_t> checked;
  for (std::string line; std::getline(lines, line);) {
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind("```hexdump ", 0) == 0) {
      name = line.substr(11);
      const auto found = files.find(name);
      EXPECT_NE(found, files.end()) << "no file " << name;
      file = found == files.end() ? nullptr : &found->second;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      file = nullptr;
      continue;
    }
    if (file == nullptr) continue;
    std::smatch match;
    if (!std::regex_match(line, match, dump_line)) {
      ADD_FAILURE() << "not a hexdump line in a block of " << name << ": " << line;
      continue;
    }
    const std::size_t offset = std::stoul(match[1].str(), nullptr, 16);
    const Bytes shown = test::from_hex(match[2].str());
    ASSERT_LE(offset + shown.size(), file->size()) << line;
    EXPECT_EQ(test::to_hex(shown), test::to_hex(std::span(*file).subspan(offset, shown.size())))
        << name << " at " << match[1].str();
    ++checked[name];
  }
  for (const auto& [file_name, bytes] : files) EXPECT_GT(checked[file_name], 0u) << file_name;
}

}  // namespace
}  // namespace kelp
