// Values tables the batch refuses, each problem at its line and column, and
// the template's own problems; a refused batch writes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch_fixture.hpp"

namespace kelp::test {
namespace {

// One problem the batch should report. The file is matched by its ending and the message by a
// substring, so an entry need only hold the distinguishing part of each.
struct Expected {
  const char* file;  // the end of the problem's file
  std::size_t line;
  std::size_t column;
  const char* message;  // a part of the problem's message
};

// A values table as raw CSV text, with the problems expected from it in the order the batch
// reports them; the test compares the two lists index by index.
struct RefusalCase {
  const char* name;
  std::string values;
  std::vector<Expected> problems;
};

std::vector<RefusalCase> refusal_cases() {
  return {
      {"unknown column",
       "serial,colour\nA,red\n",
       {{"values.csv", 1, 2, "unknown column `colour`: no template row has this key"}}},
      {"key in two namespaces",
       "serial,mac\nA,010203040506\n",
       {{"values.csv", 1, 2,
         "column `mac` is ambiguous: it names the template rows `device:mac` (line 5), "
         "`radio:mac` (line 9); name one as namespace:key"}}},
      {"namespace declaration",
       "serial,radio\nA,1\n",
       {{"values.csv", 1, 2, "column `radio` names a namespace"}}},
      {"column named twice",
       "serial,count,count\nA,1,2\n",
       {{"values.csv", 1, 3, "column `count` repeats column 2"}}},
      {"one row named by two columns",
       "serial,count,device:count\nA,1,2\n",
       {{"values.csv", 1, 3,
         "column `device:count` names the template row `device:count` (line 6) that column 2 "
         "names already"}}},
      {"no identifier column",
       "count\n1\n",
       {{"values.csv", 1, 0, "the header has no identifier column `serial`"}}},
      {"empty and absent values",
       "serial,count,radio:power\nA,,1\nB,1\n",
       {{"values.csv", 2, 2, "missing value for column `count`"},
        {"values.csv", 3, 3, "missing value for column `radio:power`"}}},
      {"more fields than columns",
       "serial,count\nA,1,2\n",
       {{"values.csv", 2, 3, "the line has 3 fields; the header names 2 columns"}}},
      {"values that do not convert",
       "serial,count,radio:power,device:mac\nA,12x,1,0102\nB,70000,-129,010\n",
       {{"values.csv", 2, 2, "`count`: invalid decimal integer `12x` of key `count`"},
        {"values.csv", 3, 2, "`count`: value `70000` of key `count` is out of range for u16"},
        {"values.csv", 3, 3, "`radio:power`: value `-129` of key `power` is out of range for i8"},
        {"values.csv", 3, 4, "`device:mac`: mac: Invalid data length. Should be multiple of 2."}}},
      {"file that cannot be read",
       "serial,cert\nA,certs/none.der\n",
       {{"values.csv", 2, 2, "`cert`: cannot read file `"}}},
      {"unsafe identifiers",
       "serial\na/b\n.hidden\ntab\there\n" + std::string(260, 'x') + "\n",
       {{"values.csv", 2, 1, "identifier `a/b` holds a \"/\"; it names the device's files"},
        {"values.csv", 3, 1, "identifier `.hidden` starts with \".\""},
        {"values.csv", 4, 1, "identifier `tab\\there` holds a control character"},
        {"values.csv", 5, 1, "makes a file name longer than 255 bytes"}}},
      {"repeated identifier",
       "serial\nA\nB\n\nA\n",
       {{"values.csv", 5, 1, "identifier `A` repeats line 2"}}},
      {"line that is not UTF-8",
       "serial\nA\n\xC3(\nB\n",
       {{"values.csv", 3, 0, "the line is not valid UTF-8"}}},
      {"header without devices",
       "# no devices yet\nserial,count\n\n",
       {{"values.csv", 2, 0, "the values table has no device rows"}}},
      {"empty table", "", {{"values.csv", 0, 0, "the values table has no header line"}}},
  };
}

// Adds nothing to BatchFixture; it only names the suite.
class BatchRefusal : public BatchFixture {};

// Runs every case on the same fixture. write_values replaces the table, and problems() runs the
// batch and returns what it refused.
TEST_F(BatchRefusal, EveryProblemAtItsLineAndColumn) {
  for (const RefusalCase& refusal : refusal_cases()) {
    SCOPED_TRACE(refusal.name);
    write_values(refusal.values);
    const std::vector<BatchProblem> found = problems();
    // ASSERT returns from the whole test, so a wrong count also skips the cases after this one.
    ASSERT_EQ(found.size(), refusal.problems.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      const Expected& expected = refusal.problems[i];
      // Prints the found problem in full with any failure below, so a mismatch shows what was
      // reported.
      SCOPED_TRACE(to_string(found[i]));
      EXPECT_TRUE(found[i].file.ends_with(expected.file));
      EXPECT_EQ(found[i].line, expected.line);
      EXPECT_EQ(found[i].column, expected.column);
      EXPECT_NE(found[i].message.find(expected.message), std::string::npos);
    }
    // A refused batch must not even create the output directory.
    EXPECT_FALSE(dir_.exists("out"));
  }
}

// Qualified names pick one of the two `mac` rows each, so nothing is ambiguous. The `serial`
// column both identifies the device and gives the template's serial row its value.
TEST_F(BatchRefusal, NamespaceAndKeyNameOneRowAndTheIdentifierMayGiveARowItsValue) {
  write_values("serial,device:mac,radio:mac,count\nA,010203040506,0a0b0c0d0e0f,1\n");
  EXPECT_TRUE(problems().empty());
  EXPECT_TRUE(dir_.exists("out/A.bin"));
}

TEST_F(BatchRefusal, DeviceThatDoesNotFitIsNamedOnceWithTheColumnWhereRoomRanOut) {
  dir_.write("big.der", std::string(9000, 'b'));
  dir_.write("small.der", "s");
  options_.partition_size = 0x3000;  // two regular pages
  write_values("serial,cert\nA,small.der\nB,big.der\n");
  const std::vector<BatchProblem> found = problems();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 3u);
  EXPECT_EQ(found[0].column, 2u);
  EXPECT_NE(found[0].message.find("the device's rows do not fit in the partition of 12288 bytes: "
                                  "no room for `device:cert` (template line 7)"),
            std::string::npos)
      << found[0].message;
}

TEST_F(BatchRefusal, TemplateRowEveryDeviceFailsOnIsOneProblemAtTheTemplateLine) {
  std::string rows = DEVICE_TEMPLATE;
  rows.replace(rows.find("u16,7"), 5, "u8,300");
  write_template(rows);
  write_values("serial\nA\nB\nC\n");
  const std::vector<BatchProblem> found = problems();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].file.ends_with("template.csv"));
  EXPECT_EQ(found[0].line, 6u);
  EXPECT_EQ(found[0].column, 4u);
  EXPECT_EQ(found[0].message, "value `300` of key `count` is out of range for u8 (0..255)");
}

// A column gives a row its value; a fault of the row's other fields is the
// template's, named once at its line and column.
TEST_F(BatchRefusal, TemplateFieldsAtFaultAreTheTemplates) {
  std::string rows = DEVICE_TEMPLATE;
  rows.replace(rows.find("u16,7"), 5, "u17,7");
  rows += "01234567890123456,data,u8,1\n";  // line 11: a key of 17 bytes
  write_template(rows);
  write_values("serial,count\nA,1\nB,2\n");
  const std::vector<BatchProblem> found = problems();
  // Two devices and two template faults give exactly two problems: neither fault is repeated per
  // device.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(to_string(found[0]), options_.template_path +
                                     " line 6, column 3: u17: Unsupported encoding; the encodings "
                                     "are u8, i8, u16, i16, u32, i32, u64, i64, string, binary, "
                                     "hex2bin, base64");
  EXPECT_EQ(to_string(found[1]), options_.template_path +
                                     " line 11, column 1: Length of key `01234567890123456` "
                                     "should be <= 15 characters.");
}

TEST_F(BatchRefusal, TemplateThatTheGeneratorCannotReadIsAProblemAtItsLine) {
  dir_.write("template.csv", "key,type,value\nserial,data,UNSET\n");
  write_values("serial\nA\n");
  const std::vector<BatchProblem> found = problems();
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(found[0].file.ends_with("template.csv"));
  EXPECT_EQ(found[0].line, 1u);
  EXPECT_EQ(found[0].message, "the header has no column `encoding`");
}

TEST_F(BatchRefusal, OneBadRowAmongManyWritesNothingAndAllProblemsComeAtOnce) {
  std::string values = "serial,count,cert\n";
  dir_.write("c.der", "certificate");
  for (int i = 0; i < 200; ++i) {
    // Built by appending: GCC 12 warns wrongly about `literal + std::to_string(...)`.
    values.append("D").append(std::to_string(i)).append(",");
    values.append(i == 150 ? "-1" : std::to_string(i)).append(",c.der\n");
  }
  values += "D7,1,c.der\n";  // repeats line 9
  write_values(values);
  // A file already in `out` must survive the refusal, with nothing added beside it.
  std::filesystem::create_directories(dir_ / "out");
  dir_.write("out/other.txt", "kept");
  const std::vector<BatchProblem> found = problems();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].line, 152u);
  EXPECT_EQ(found[0].column, 2u);
  EXPECT_EQ(found[1].line, 202u);
  EXPECT_EQ(found[1].message, "identifier `D7` repeats line 9");
  EXPECT_EQ(dir_.names("out"), std::vector<std::string>{"other.txt"});
}

TEST_F(BatchRefusal, FilesOfAnEarlierBatchAreNeverReplaced) {
  write_values("serial,count\nA,1\nB,2\n");
  options_.encryption = KeyPerDevice{};
  ASSERT_TRUE(problems().empty());
  const Bytes first_image = dir_.read("out/A.bin");
  const std::vector<BatchProblem> found = problems();
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(to_string(found[0]), options_.values_path + " line 2, column 1: image file `" +
                                     options_.output_directory +
                                     "/A.bin` exists; a batch never replaces a file");
  EXPECT_EQ(found[1].message, "keys file `" + options_.output_directory +
                                  "/keys/A.bin` exists; a batch never replaces a file");
  EXPECT_EQ(found[2].line, 3u);
  EXPECT_EQ(found[3].line, 3u);
  // The manifest problem's text has no line or column, only its path.
  EXPECT_EQ(to_string(found[4]), options_.output_directory +
                                     "/manifest.csv: the manifest exists; a batch never replaces "
                                     "a file");
  EXPECT_EQ(dir_.read("out/A.bin"), first_image);
  // Another prefix writes beside them.
  options_.prefix = "second-";
  EXPECT_TRUE(problems().empty());
  EXPECT_TRUE(dir_.exists("out/second-A.bin"));
  EXPECT_TRUE(dir_.exists("out/second-manifest.csv"));
}

TEST_F(BatchRefusal, OptionsThatCannotWorkAreRefusedBeforeAnythingIsRead) {
  const auto refused = [&](BatchOptions options) {
    EXPECT_THROW(run_batch(options), std::invalid_argument);
  };
  BatchOptions options = options_;
  options.prefix = "a/";
  refused(options);
  options.prefix = ".p";
  refused(options);
  // Each option set is reset from the fixture's, so exactly one field is unworkable per call.
  options = options_;
  // One byte more than the fixture's partition size of 0x6000.
  options.partition_size = 0x6001;
  refused(options);
  options = options_;
  options.jobs = MAX_BATCH_JOBS + 1;
  refused(options);
  options = options_;
  options.id_column.clear();
  refused(options);
  // The key's two halves are equal, as the name says; such a key is refused.
  std::array<std::uint8_t, 64> halves_equal{};
  options = options_;
  options.encryption = SharedKey{EncryptionKey::from_bytes(halves_equal), "k.bin"};
  refused(options);
}

}  // namespace
}  // namespace kelp::test
