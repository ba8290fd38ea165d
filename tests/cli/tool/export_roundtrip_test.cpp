// The round trip through the real executables: generate (or encrypt) an
// image from a CSV file, export it with kelp_partition_tool, generate again
// from the exported CSV, in its own directory, with the same size, version
// and key: the same bytes.
#include <gtest/gtest.h>

#include <random>

#include "run_tool.hpp"
#include "test_keys.hpp"

namespace kelp::test {
namespace {

// Passed as the size argument to every generate and encrypt run; any sample whose rows do not fit
// this size makes the first run fail, and that seed is skipped.
constexpr const char* PARTITION_SIZE = "0x40000";

// Random CSV files of every row kind, with the awkward values: text with
// blanks at its ends, commas and line breaks (through files), bytes that are
// not text, keys written twice, data rows before the first namespace.
class CsvSample {
 public:
  // The seed alone fixes the sample, so a failing seed can be rerun. `dir_` is held by reference:
  // the ScratchDir must outlive the sample, because value files are written into it while `make`
  // runs.
  CsvSample(unsigned seed, int version, const ScratchDir& dir)
      : random_(seed), v1_(version == 1), dir_(dir) {}

  // Five to sixty rows, both ends included. The row index goes to `row` so that row 0 is never a
  // namespace, which puts data rows before the first namespace.
  std::string make() {
    std::string csv = "key,type,encoding,value\n";
    const int rows = pick(5, 60);
    for (int row = 0; row < rows; ++row) csv += this->row(row);
    return csv;
  }

 private:
  // Both ends are included. Every draw comes from the one `random_`, so adding, removing or
  // reordering calls changes every later value for a given seed.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string key() {
    static const std::string CHARS = "abcdefghijklmnopqrstuvwxyzABCXYZ0123456789_-.# ";
    // About one key in six repeats an earlier key, once there is one, which writes keys twice. A
    // repeated key is not pushed again.
    if (pick(0, 5) == 0 && !keys_.empty())
      return keys_[static_cast<std::size_t>(pick(0, static_cast<int>(keys_.size()) - 1))];
    // The first character comes from the first 26 of CHARS, the lower-case letters; up to 14 more
    // come from the whole set, so a key can end in a blank, `#` or `.`.
    std::string key(1, CHARS[static_cast<std::size_t>(pick(0, 25))]);
    const int length = pick(0, 14);
    for (int i = 0; i < length; ++i)
      key += CHARS[static_cast<std::size_t>(pick(0, static_cast<int>(CHARS.size()) - 1))];
    keys_.push_back(key);
    return key;
  }

  std::string text(std::size_t length) {
    static const char* const PIECES[] = {"a", "Z",  "7", " ", "-", "=", "\xC3\xA9", "\xE6\xBC\xA2",
                                         "#", "\"", "\\"};
    std::string text;
    while (text.size() < length) text += PIECES[pick(0, 10)];
    return text;
  }

  std::string bytes(std::size_t length) {
    std::string bytes(length, '\0');
    // Any byte value 0 to 255 can appear, NUL included.
    for (char& c : bytes) c = static_cast<char>(pick(0, 255));
    return bytes;
  }

  std::string number(const std::string& encoding) {
    const bool is_signed = encoding[0] == 'i';
    // The encoding is one letter and a bit count: "i32" gives signed with 32 bits.
    const int bits = std::stoi(encoding.substr(1));
    std::uniform_int_distribution<std::uint64_t> any;
    std::uint64_t magnitude = any(random_);
    // The guard keeps the shift below 64, where shifting a 64-bit value is undefined; u64 and i64
    // keep all the bits.
    if (bits < 64) magnitude &= (std::uint64_t{1} << bits) - 1;
    if (!is_signed) return std::to_string(magnitude);
    // This sign-extends the low `bits` bits. For i8 with magnitude 0xFF, shifting left by 56 puts
    // that byte at the top, the cast makes it negative, and the arithmetic right shift by 56 gives
    // -1.
    return std::to_string(static_cast<std::int64_t>(magnitude << (64 - bits)) >> (64 - bits));
  }

  std::string file_row(const std::string& key, std::string encoding, const std::string& content) {
    // Built by appending: GCC 12 warns wrongly about `literal + std::to_string(...)`.
    std::string name = "values/v";
    // `files_` counts up for each file row, so each name in one sample is unique. The CSV names
    // the file by this path relative to the sample's directory.
    name.append(std::to_string(files_++)).append(".dat");
    dir_.write(name, content);
    return key + ",file," + encoding + "," + name + "\n";
  }

  std::string row(int index) {
    static const char* const INTEGERS[] = {"u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64"};
    // File-held binary values are capped by format version: at most 1984 bytes for version 1 and
    // 9000 for version 2.
    const std::size_t max_blob = v1_ ? 1984 : 9000;
    const std::string key = this->key();
    // Cases 1 and 2 both make integer rows, so integers come up twice as often as any other kind.
    switch (pick(index == 0 ? 1 : 0, 9)) {
      case 0:
        return key + ",namespace,,\n";
      case 1:
      case 2: {
        const std::string encoding = INTEGERS[pick(0, 7)];
        return key + ",data," + encoding + "," + number(encoding) + "\n";
      }
      case 3:
        return key + ",data,string," + text(static_cast<std::size_t>(pick(0, 60))) + "\n";
      case 4:
        return key + ",data,binary," + text(static_cast<std::size_t>(pick(0, 200))) + "\n";
      case 5: {
        static const char* const DIGITS = "0123456789abcdef";
        std::string hex;
        // Each random byte becomes two lower-case hex digits, high nibble first, so 0x3A gives
        // "3a".
        for (const char c : bytes(static_cast<std::size_t>(pick(0, 1500)))) {
          hex += DIGITS[static_cast<std::uint8_t>(c) >> 4];
          hex += DIGITS[static_cast<std::uint8_t>(c) & 15];
        }
        return key + ",data,hex2bin," + hex + "\n";
      }
      case 6:
        return file_row(key, "binary",
                        bytes(static_cast<std::size_t>(pick(0, static_cast<int>(max_blob)))));
      case 7:
        // The file opens with a blank, a comma and a line break and ends with CR LF, so blanks at
        // both ends and line breaks are exercised.
        return file_row(key, "string",
                        std::string(" a,b\n")
                            .append(text(static_cast<std::size_t>(pick(0, 1000))))
                            .append("\r\n"));
      case 8:
        // Appends zero to three groups of four characters to a fixed four-character start, so the
        // text's length is always a multiple of four.
        return key + ",data,base64,QUJD" +
               std::string(static_cast<std::size_t>(pick(0, 3)) * 4, 'w').append("\n");
      default:
        // The file holds a decimal number from 0 to 65535 and a line break.
        return file_row(key, "u16", std::to_string(pick(0, 65535)).append("\n"));
    }
  }

  std::mt19937 random_;
  bool v1_;
  const ScratchDir& dir_;
  std::vector<std::string> keys_;
  int files_ = 0;
};

struct Setting {
  int version;
  bool encrypted;
};

class ExportRoundTrip : public testing::TestWithParam<Setting> {};

std::vector<std::string> build_args(const Setting& setting, const std::string& csv,
                                    const std::string& out, const std::string& keys = "keys.bin") {
  // The key file's path is taken relative to the run's working directory; the second run passes
  // "../keys.bin" because it runs inside `exported`.
  std::vector<std::string> args{setting.encrypted ? "encrypt" : "generate",
                                csv,
                                out,
                                PARTITION_SIZE,
                                "--version",
                                std::to_string(setting.version)};
  if (setting.encrypted) args.insert(args.end(), {"--inputkey", keys});
  return args;
}

TEST_P(ExportRoundTrip, GeneratingFromTheExportGivesTheSameImage) {
  const Setting setting = GetParam();
  int built = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchDir dir;
    // Each seed gets its own keys file, written before either run that reads it.
    dir.write("keys.bin", patterned_keys_file(5, seed));
    // `make` writes the value files into `dir` before rows.csv itself is written.
    dir.write("rows.csv", CsvSample(seed, setting.version, dir).make());

    const RunResult first = run_tool(build_args(setting, "rows.csv", "first.bin"), dir.path());
    if (first.status != 0) continue;  // a sample too big for the partition
    ++built;
    std::vector<std::string> export_args{"export", "first.bin", "-o", "exported/rows.csv"};
    if (setting.encrypted) export_args.insert(export_args.end(), {"--key", "keys.bin"});
    const RunResult exported = run_reader_tool(export_args, dir.path());
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.err, "");
    // The exported CSV names its value files from its own directory.
    const RunResult second =
        run_tool(build_args(setting, "rows.csv", "../second.bin", "../keys.bin"), dir / "exported");
    ASSERT_EQ(second.status, 0) << second.err;
    // The images are compared byte for byte. On a mismatch, the exported CSV is printed to show
    // which row did not survive.
    EXPECT_TRUE(dir.read("first.bin") == dir.read("second.bin"))
        << "images differ; exported CSV:\n"
        << std::string(dir.read("exported/rows.csv").begin(), dir.read("exported/rows.csv").end());
  }
  // At least 9 of the 12 seeds must fit the partition, so that skipped samples cannot hide a test
  // that checks nothing.
  EXPECT_GE(built, 9) << "too few samples fit the partition to test anything";
}

INSTANTIATE_TEST_SUITE_P(Settings, ExportRoundTrip,
                         testing::Values(Setting{1, false}, Setting{2, false}, Setting{1, true},
                                         Setting{2, true}),
                         [](const auto& info) {
                           // Any version other than 1 is named "v2"; the names are v1_plain,
                           // v2_plain, v1_encrypted and v2_encrypted.
                           std::string name = info.param.version == 1 ? "v1" : "v2";
                           return name.append(info.param.encrypted ? "_encrypted" : "_plain");
                         });

}  // namespace
}  // namespace kelp::test
