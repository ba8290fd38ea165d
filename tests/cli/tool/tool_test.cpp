// kelp_partition_tool end to end: exit statuses, standard output and error,
// and the files left behind.
#include <gtest/gtest.h>

#include <sstream>

#include "builder_fixture.hpp"
#include "device_image.hpp"
#include "kelp/keys_file.hpp"
#include "run_tool.hpp"
#include "test_keys.hpp"

namespace kelp::test {
namespace {

constexpr const char* SMALL_CSV =
    "key,type,encoding,value\n"
    "n,data,i8,-1\n"
    "cfg,namespace,,\n"
    "a,data,u16,4660\n"
    "s,data,string,hi \"x\"\n"
    "b,data,hex2bin,0a0b\n";

constexpr const char* SMALL_DUMP =
    "image: 12288 bytes, 3 pages, format version 2\n"
    "page 0 at 0x0: FULL (0xfffffffc), sequence 0, version 2, header CRC good\n"
    "  entry 0 at 0x40: written, namespace 0, I8, span 1, key \"n\", CRC good: -1\n"
    "  entry 1 at 0x60: written, namespace 0, U8, span 1, key \"cfg\", CRC good: declares "
    "namespace 1\n"
    "  entry 2 at 0x80: written, namespace 1 \"cfg\", U16, span 1, key \"a\", CRC good: 4660\n"
    "  entry 3 at 0xa0: written, namespace 1 \"cfg\", SZ, span 2, key \"s\", CRC good: \"hi "
    "\\\"x\\\"\" (7 bytes, data CRC good)\n"
    "  entry 5 at 0xe0: written, namespace 1 \"cfg\", BLOB_DATA, span 2, chunk 0, key \"b\", CRC "
    "good: 0a0b (2 bytes, data CRC good)\n"
    "  entry 7 at 0x120: written, namespace 1 \"cfg\", BLOB_IDX, span 1, key \"b\", CRC good: "
    "blob of 2 bytes in 1 chunk from 0\n"
    "  entries 8..125: empty\n"
    "page 1 at 0x1000: FULL (0xfffffffc), sequence 1, version 2, header CRC good\n"
    "  entries 0..125: empty\n"
    "page 2 at 0x2000: never started (all 0xFF)\n";

const std::string EMPTY_STATES(126, 'e');

const std::string SMALL_DUMP_JSON =
    R"({"schema":"kelp-partition-dump","schema_version":1,"image_size":12288,"page_count":3,)"
    R"("trailing_bytes":0,"format_version":2,"pages":[{"page":0,"offset":0,"blank":false,)"
    R"("state":"FULL","state_word":4294967292,"sequence":0,"version_byte":254,)"
    R"("header_crc_good":true,"entry_states":"wwwwwwww)" +
    std::string(118, 'e') +
    R"(","stray_entries":[],"items":[)"
    R"({"entry":0,"offset":64,"state":"written","namespace":0,"type":"I8","type_code":17,)"
    R"("span":1,"chunk_index":255,"key":"n","crc_good":true,"standing":"current","value":-1},)"
    R"({"entry":1,"offset":96,"state":"written","namespace":0,"type":"U8","type_code":1,)"
    R"("span":1,"chunk_index":255,"key":"cfg","crc_good":true,"declares_namespace":1,)"
    R"("value":1},)"
    R"({"entry":2,"offset":128,"state":"written","namespace":1,"type":"U16","type_code":2,)"
    R"("span":1,"chunk_index":255,"key":"a","crc_good":true,"standing":"current",)"
    R"("value":4660},)"
    R"({"entry":3,"offset":160,"state":"written","namespace":1,"type":"SZ","type_code":33,)"
    R"("span":2,"chunk_index":255,"key":"s","crc_good":true,"standing":"current","size":7,)"
    R"("data_crc_good":true,"value":"hi \"x\""},)"
    R"({"entry":5,"offset":224,"state":"written","namespace":1,"type":"BLOB_DATA",)"
    R"("type_code":66,"span":2,"chunk_index":0,"key":"b","crc_good":true,"size":2,)"
    R"("data_crc_good":true,"excerpt_hex":"0a0b"},)"
    R"({"entry":7,"offset":288,"state":"written","namespace":1,"type":"BLOB_IDX",)"
    R"("type_code":72,"span":1,"chunk_index":255,"key":"b","crc_good":true,)"
    R"("standing":"current","total_size":2,"chunk_count":1,"chunk_start":0}]},)"
    R"({"page":1,"offset":4096,"blank":false,"state":"FULL","state_word":4294967292,)"
    R"("sequence":1,"version_byte":254,"header_crc_good":true,"entry_states":")" +
    EMPTY_STATES +
    R"(","stray_entries":[],"items":[]},)"
    R"({"page":2,"offset":8192,"blank":true,"state":"unstarted","state_word":4294967295,)"
    R"("sequence":4294967295,"version_byte":255,"header_crc_good":false,"entry_states":")" +
    EMPTY_STATES + R"(","stray_entries":[],"items":[]}]})" + "\n";

const std::string SMALL_CONTENT_JSON =
    R"({"schema":"kelp-partition-content","schema_version":1,"image_size":12288,)"
    R"("page_count":3,"trailing_bytes":0,"format_version":2,"namespaces":[)"
    R"({"index":0,"name":null,"keys":[{"key":"n","type":"i8","value":-1}]},)"
    R"({"index":1,"name":"cfg","keys":[{"key":"a","type":"u16","value":4660},)"
    R"({"key":"s","type":"string","value":"hi \"x\""},)"
    R"({"key":"b","type":"blob","size":2,"value_base64":"Cgs="}]}]})"
    "\n";

// A scratch directory holding small.bin, built from SMALL_CSV by the generator,
// and keys.bin with encrypted.bin, the same rows encrypted under it.
class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("small.csv", SMALL_CSV);
    ASSERT_EQ(run_tool({"generate", "small.csv", "small.bin", "0x3000"}, dir.path()).status, 0);
    std::vector<std::uint8_t> bytes(EncryptionKey::SIZE);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(3 * i + 1);
    const EncryptionKey key = EncryptionKey::from_bytes(bytes);
    const auto keys = keys_file_bytes(key);
    dir.write("keys.bin", std::string(keys.begin(), keys.end()));
    dir.write("keys.txt", key.to_hex() + "\n");
    ASSERT_EQ(
        run_tool({"encrypt", "small.csv", "encrypted.bin", "0x3000", "--inputkey", "keys.bin"},
                 dir.path())
            .status,
        0);
  }

  RunResult tool(const std::vector<std::string>& args) { return run_reader_tool(args, dir.path()); }

  void expect_run(const std::vector<std::string>& args, int status, const std::string& out,
                  const std::string& err = "") {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult result = tool(args);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
  }

  void write_image(const std::string& name, const Bytes& image) {
    dir.write(name, std::string(image.begin(), image.end()));
  }

  ScratchDir dir;
};

TEST_F(ToolTest, DumpShowsPagesAndEntries) {
  expect_run({"dump", "small.bin"}, 0, SMALL_DUMP);
  expect_run({"dump", "small.bin", "--format", "json"}, 0, SMALL_DUMP_JSON);
}

TEST_F(ToolTest, AKeyInEitherFormReadsTheEncryptedImageAsThePlainOne) {
  expect_run({"dump", "encrypted.bin", "--key", "keys.bin"}, 0, SMALL_DUMP);
  expect_run({"dump", "encrypted.bin", "--key", "keys.txt"}, 0, SMALL_DUMP);
  expect_run({"export", "encrypted.bin", "--key", "keys.txt", "--format", "json"}, 0,
             SMALL_CONTENT_JSON);
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Every reading command with the keys files a user may give. No command
// reads content where nothing verifies: dump shows the pages all the same
// and verify reports what it finds, both with a warning; export and diff
// refuse. A key under which nothing verifies, and a keys file that holds no
// key, are refused by all.
TEST_F(ToolTest, ReadingCommandsTakeOnlyAKeyThatReadsTheImage) {
  std::vector<std::uint8_t> other(EncryptionKey::SIZE, 0x5A);
  other[0] = 0x01;
  const auto wrong = keys_file_bytes(EncryptionKey::from_bytes(other));
  dir.write("wrong.bin", std::string(wrong.begin(), wrong.end()));
  std::string digits = text_of(dir.read("keys.txt"));
  digits[4] = 'g';
  dir.write("typo.txt", digits);
  digits = text_of(dir.read("keys.txt"));
  dir.write("blank.txt", digits.substr(0, 64) + " " + digits.substr(64));
  dir.write("short.txt", digits.substr(1));
  dir.write("short.bin", std::string(63, '\x80'));

  const std::string none_verify =
      "encrypted.bin: no written entry verifies, so it holds no value to read; if the image is "
      "encrypted, give its keys file with --key";
  const std::string hint =
      "kelp_partition_tool: warning: encrypted.bin: no written entry verifies; if the image is "
      "encrypted, give its keys file with --key";
  const std::string not_a_key =
      "; a key as text is exactly 128 hexadecimal digits and at most a "
      "final line break";
  struct KeyCase {
    const char* name;
    std::optional<std::string> key;  // keys file, or none
    int reading_status;              // of dump, verify and export alike
    std::string reading_error;       // first line of standard error, if the same for all
  };
  const KeyCase cases[] = {
      {"its key", "keys.bin", 0, ""},
      {"its key as text", "keys.txt", 0, ""},
      {"a wrong key", "wrong.bin", 2,
       "kelp_partition_tool: error: the key in `wrong.bin` does not decrypt `encrypted.bin`: none "
       "of its 8 written "
       "entries verifies"},
      {"a digit mistyped", "typo.txt", 2,
       "kelp_partition_tool: error: keys file `typo.txt` is text but not a key: character 5 is not "
       "a hexadecimal "
       "digit" +
           not_a_key},
      {"a stray blank", "blank.txt", 2,
       "kelp_partition_tool: error: keys file `blank.txt` is text but not a key: character 65 is "
       "not a hexadecimal "
       "digit" +
           not_a_key},
      {"a digit missing", "short.txt", 2,
       "kelp_partition_tool: error: keys file `short.txt` is text but not a key: it holds 127 "
       "hexadecimal digits" +
           not_a_key},
      {"63 bytes", "short.bin", 2,
       "kelp_partition_tool: error: keys file `short.bin` holds 63 bytes; a key needs 64 bytes or "
       "128 hexadecimal "
       "digits"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string csv = std::string(c.key->begin(), c.key->end() - 4) + ".csv";
    const std::vector<std::vector<std::string>> commands = {
        {"dump", "encrypted.bin"},
        {"verify", "encrypted.bin"},
        {"export", "encrypted.bin", "-o", csv},
        {"export", "encrypted.bin", "--format", "json"},
        {"diff", "encrypted.bin", "small.bin"}};
    for (std::vector<std::string> args : commands) {
      args.insert(args.end(), {args[0] == "diff" ? "--key-a" : "--key", *c.key});
      SCOPED_TRACE(testing::PrintToString(args));
      const RunResult result = tool(args);
      EXPECT_EQ(result.status, c.reading_status);
      EXPECT_EQ(first_line(result.err), c.reading_error);
      if (result.status == 2) {
        EXPECT_EQ(result.out, "");
      }
    }
    EXPECT_EQ(dir.exists(csv), c.reading_status == 0);
  }
  // Without a key.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string error;
  } without_key[] = {
      {{"dump", "encrypted.bin"}, 0, hint},
      {{"verify", "encrypted.bin"}, 1, hint},
      {{"export", "encrypted.bin", "-o", "plain.csv"},
       2,
       "kelp_partition_tool: error: " + none_verify},
      {{"export", "encrypted.bin", "--format", "json"},
       2,
       "kelp_partition_tool: error: " + none_verify},
      {{"diff", "encrypted.bin", "encrypted.bin"}, 2, "kelp_partition_tool: error: " + none_verify},
  };
  for (const auto& c : without_key) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult result = tool(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(first_line(result.err), c.error);
  }
  EXPECT_FALSE(dir.exists("plain.csv"));
  // A plain image given a key.
  expect_run({"verify", "small.bin", "--key", "keys.bin"}, 2, "",
             "kelp_partition_tool: error: the key in `keys.bin` does not decrypt `small.bin`: none "
             "of its 8 written "
             "entries verifies; it is not encrypted: read it without --key\n");
  expect_run(
      {"dump", "missing.bin"}, 2, "",
      "kelp_partition_tool: error: cannot open image `missing.bin`: No such file or directory\n");
}

TEST_F(ToolTest, VerifyExitsOneForViolationsAndZeroForNotes) {
  expect_run({"verify", "small.bin"}, 0, "0 violations, 0 notes\n");
  Bytes image = dir.read("small.bin");
  image[entry_byte(0, 2, 24)] = 0x35;  // a's value, under its old entry CRC
  set_pair(image, 0, 0, ENTRY_ERASED);
  write_image("damaged.bin", image);
  expect_run({"verify", "damaged.bin"}, 1,
             "note: page 0 entry 0 (key `n`): erased\n"
             "violation: page 0 entry 2 (key `a`): entry CRC 0x80D8C33B does not match "
             "0x4C72C3A5\n"
             "1 violation, 1 note\n");
  expect_run({"verify", "damaged.bin", "--format", "json"}, 1,
             R"({"schema":"kelp-partition-verify","schema_version":1,"image_size":12288,)"
             R"("page_count":3,"trailing_bytes":0,"format_version":2,"violations":1,"notes":1,)"
             R"("findings":[{"severity":"note","page":0,"entry":0,"offset":64,"key":"n",)"
             R"("message":"erased"},{"severity":"violation","page":0,"entry":2,"offset":128,)"
             R"("key":"a","message":"entry CRC 0x80D8C33B does not match 0x4C72C3A5"}]})"
             "\n");
  set_pair(image, 0, 2, ENTRY_ERASED);
  write_image("erased.bin", image);
  const RunResult notes_only = tool({"verify", "erased.bin"});
  EXPECT_EQ(notes_only.status, 0);
  EXPECT_TRUE(notes_only.out.ends_with("0 violations, 2 notes\n")) << notes_only.out;
}

TEST_F(ToolTest, ImagesOfAnyLengthAreRead) {
  dir.write("empty.bin", "");
  expect_run({"verify", "empty.bin"}, 1,
             "violation: image: empty; an image holds at least one page\n"
             "1 violation, 0 notes\n");
  expect_run({"dump", "empty.bin"}, 0, "image: 0 bytes, 0 pages\n");
  const Bytes small = dir.read("small.bin");
  write_image("cut.bin", Bytes(small.begin(), small.begin() + 4096 + 10));
  const RunResult cut = tool({"dump", "cut.bin"});
  EXPECT_EQ(cut.status, 0);
  EXPECT_TRUE(
      cut.out.starts_with("image: 4106 bytes, 1 page, format version 2, 10 bytes after "
                          "the last page\n"))
      << cut.out;
}

TEST_F(ToolTest, ExportWritesTheCsvAndTheFilesItNames) {
  MemoryBuilder b(FormatVersion::v1, 3 * 4096);
  b.data("line", "string", "two\nlines");
  write_image("lines.bin", b.close());
  expect_run({"export", "lines.bin", "-o", "out/lines.csv"}, 0, "");
  const Bytes csv = dir.read("out/lines.csv");
  EXPECT_EQ(std::string(csv.begin(), csv.end()),
            "# 12288 bytes, format version 1\n"
            "type,key,encoding,value\n"
            "file,line,string,lines.values/0001_line.txt\n");
  const Bytes value = dir.read("out/lines.values/0001_line.txt");
  EXPECT_EQ(std::string(value.begin(), value.end()), "two\nlines");
  expect_run({"export", "lines.bin"}, 2, "",
             "kelp_partition_tool: error: export as CSV needs -o OUT.csv: values a CSV field "
             "cannot hold are written "
             "to files beside it\n");
  expect_run({"export", "small.bin", "--format", "json", "-o", "content.json"}, 0, "");
  const Bytes json = dir.read("content.json");
  EXPECT_EQ(std::string(json.begin(), json.end()), SMALL_CONTENT_JSON);
}

// More value files than an export may hold open at once: they are committed
// a group at a time, and the CSV still builds the same image.
TEST_F(ToolTest, ExportWritesHundredsOfValueFiles) {
  constexpr int VALUES = 300;
  MemoryBuilder b(FormatVersion::v2, 8 * 4096);
  b.ns("many");
  for (int i = 0; i < VALUES; ++i) {
    const std::string number = std::to_string(i);
    b.data(std::string("k").append(number), "string", std::string("v,").append(number));
  }
  const Bytes image = b.close();
  write_image("many.bin", image);
  expect_run({"export", "many.bin", "-o", "many.csv"}, 0, "");
  EXPECT_EQ(dir.read("many.values/0301_k299.txt"), Bytes({'v', ',', '2', '9', '9'}));
  ASSERT_EQ(run_tool({"generate", "many.csv", "again.bin", "0x8000"}, dir.path()).status, 0);
  EXPECT_EQ(dir.read("again.bin"), image);
}

TEST_F(ToolTest, ExportNamesWhatItLeavesOutAndExitsOne) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.ns("n");
  b.data("a,b", "u8", "1");
  b.data("ok", "u8", "2");
  write_image("comma.bin", b.close());
  expect_run({"export", "comma.bin", "-o", "comma.csv"}, 1, "",
             "kelp_partition_tool: warning: comma.bin: page 0 entry 1 (key `a,b`): left out: a key "
             "holding a comma or a line break\n");
  const Bytes csv = dir.read("comma.csv");
  EXPECT_EQ(std::string(csv.begin(), csv.end()),
            "# 12288 bytes, format version 2\ntype,key,encoding,value\nnamespace,n,,\n"
            "data,ok,u8,2\n");
}

TEST_F(ToolTest, DiffComparesContent) {
  expect_run({"diff", "small.bin", "encrypted.bin", "--key-b", "keys.bin"}, 0, "no differences\n");
  expect_run({"diff", "encrypted.bin", "small.bin", "--key-a", "keys.txt"}, 0, "no differences\n");
  dir.write("more.csv", std::string(SMALL_CSV) + "c,data,u8,1\n");
  ASSERT_EQ(run_tool({"generate", "more.csv", "more.bin", "0x3000"}, dir.path()).status, 0);
  expect_run({"diff", "small.bin", "more.bin"}, 1, "added: \"cfg\" \"c\": u8 1\n");
  expect_run(
      {"diff", "small.bin", "nothing.bin"}, 2, "",
      "kelp_partition_tool: error: cannot open image `nothing.bin`: No such file or directory\n");
}

// A value whose data CRC fails, in each format version, plain and
// encrypted: every command that reads content names it on standard error
// (page, entry, key) and none calls the rest whole.
class DamagedValue : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DamagedValue, IsNamedAndKeepsEveryCommandFromSuccess) {
  const auto [version, encrypted] = GetParam();
  ScratchDir dir;
  dir.write("small.csv", SMALL_CSV);
  dir.write("keys.bin", patterned_keys_file(7, 2));
  std::vector<std::string> make = {encrypted ? "encrypt" : "generate",
                                   "small.csv",
                                   "good.bin",
                                   "0x3000",
                                   "--version",
                                   std::to_string(version)};
  if (encrypted) make.insert(make.end(), {"--inputkey", "keys.bin"});
  ASSERT_EQ(run_tool(make, dir.path()).status, 0);
  Bytes image = dir.read("good.bin");
  image[entry_byte(0, 4, 1)] ^= 0x01;  // the data entry of string `s`, whose header is entry 3
  dir.write("damaged.bin", std::string(image.begin(), image.end()));

  const std::vector<std::string> key =
      encrypted ? std::vector<std::string>{"--key", "keys.bin"} : std::vector<std::string>{};
  const std::string place = "damaged.bin: page 0 entry 3 (key `s`): ";
  const std::string left_out = "kelp_partition_tool: warning: " + place + "left out: data CRC 0x";
  const std::string unread =
      "kelp_partition_tool: warning: " + place + "cannot read the value: data CRC 0x";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string warning;  // each line of standard error but the last starts so
    std::string last;     // the last line starts so
  } cases[] = {
      {{"export", "damaged.bin", "-o", "out.csv"}, 1, left_out, left_out},
      {{"export", "damaged.bin", "--format", "json"}, 1, left_out, left_out},
      {{"diff", "good.bin", "damaged.bin"}, 1, "", unread},
      {{"diff", "damaged.bin", "damaged.bin"},
       2,
       unread,
       "kelp_partition_tool: error: no difference in the values read, but not every value could be "
       "read: the images "
       "cannot be called the same"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), key.begin(), key.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult result = run_reader_tool(args, dir.path());
    EXPECT_EQ(result.status, c.status);
    std::istringstream lines(result.err);
    std::vector<std::string> err;
    for (std::string line; std::getline(lines, line);) err.push_back(line);
    ASSERT_FALSE(err.empty());
    for (std::size_t i = 0; i + 1 < err.size(); ++i) {
      EXPECT_TRUE(err[i].starts_with(c.warning)) << err[i];
    }
    EXPECT_TRUE(err.back().starts_with(c.last)) << err.back();
    EXPECT_EQ(result.out.find("\"key\":\"s\""), std::string::npos);
  }
  const Bytes csv = dir.read("out.csv");
  const std::string text(csv.begin(), csv.end());
  EXPECT_EQ(text.find("data,s,"), std::string::npos);
  EXPECT_NE(text.find("data,a,u16,4660"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(VersionsAndKeys, DamagedValue,
                         testing::Combine(testing::Values(1, 2), testing::Bool()));

TEST_F(ToolTest, TheCommandLineIsRefusedWithStatusTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"dump"},
                                               {"inspect", "x.bin"},
                                               {"size"},
                                               {"dump", "small.bin", "--format", "xml"},
                                               {"verify", "small.bin", "--bogus"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult result = tool(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("kelp_partition_tool: error: ")) << result.err;
  }
  const RunResult help = tool({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("dump"), std::string::npos);
  EXPECT_NE(help.out.find("export"), std::string::npos);
}

}  // namespace
}  // namespace kelp::test
