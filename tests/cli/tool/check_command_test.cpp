// kelp_partition_tool check, end to end: the report, the statuses, and a
// finding for every row the generator refuses.
#include <gtest/gtest.h>

#include "run_tool.hpp"

namespace kelp::test {
namespace {

constexpr const char* HEADER = "key,type,encoding,value\n";
// Before any error, the generator prints CREATING, then V1_PRINT or V2_PRINT for the chosen
// version, then a newline; the refusal loop rebuilds that prefix from each case's version.
constexpr const char* CREATING = "\nCreating KELP binary with version: ";
constexpr const char* V2_PRINT = "V2 - Multipage Blob Support Enabled";
constexpr const char* V1_PRINT = "V1 - Multipage Blob Support Disabled";

// The rows of the issue that the generator writes without a word, and a key
// written twice.
constexpr const char* SILENT_ROWS =
    "key,type,encoding,value\n"
    "early,data,u8,1\n"
    "app,namespace,,\n"
    "name,data,string,hello, world\n"
    "cert,fiel,binary,certs/a.der\n"
    "secret,data,base64,c2VjcmV0!\n"
    "wrapped,data,base64,c2Vj cmV0\n"
    "name,data,string,again\n";

constexpr const char* SILENT_REPORT =
    "rows.csv:2:1: warning: key `early` comes before the first namespace: it is written under "
    "namespace index 0, where a device's lookups by namespace never find it; declare a namespace "
    "first\n"
    "rows.csv:4:5: warning: fields after column 4 are ignored: a CSV field cannot hold a comma; "
    "use a file row\n"
    "rows.csv:5:2: warning: type `fiel` is neither `namespace` nor `file` nor `data`; the row is "
    "read as data\n"
    "rows.csv:6:4: warning: base64 value of key `secret`: `!` is not Base64 data and skipped\n"
    "rows.csv:8:1: warning: key `name` is written twice in namespace `app` (first at line 4); the "
    "image holds both copies\n"
    "0 errors, 5 warnings\n";

// Warnings alone keep the status at 0; --strict turns the same report, unchanged on standard
// output, into status 1.
TEST(CheckCommand, ReportsWhatTheGeneratorWritesWithoutAWord) {
  ScratchDir dir;
  dir.write("rows.csv", SILENT_ROWS);
  const RunResult plain = run_reader_tool({"check", "rows.csv"}, dir.path());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, SILENT_REPORT);
  EXPECT_EQ(plain.err, "");
  const RunResult strict = run_reader_tool({"check", "rows.csv", "--strict"}, dir.path());
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.out, SILENT_REPORT);
}

// One row that the generator rejects, seen from both sides. The status (254 or 1) decides whether
// the message is expected on standard output or on the error stream.
struct Refusal {
  const char* what;
  std::string csv;
  int status;           // the generator's
  std::string message;  // the generator's: after "Error:" on standard output (254),
                        // or its line on the error stream (1)
  std::string finding;  // check's report line
  // These are passed both to generate and to check. Only the version-1 blob case and the
  // 256th-namespace case (0x4000) change them.
  const char* version = "2";
  const char* size = "0x3000";
};

std::string namespaced(const std::string& rows) {
  return std::string(HEADER) + "n,namespace\n" + rows;
}

// Writes count rows with keys k0 to k(count-1), each followed by `row`, which must begin with its
// comma. For example, many(",data,u32,1\n", 2) gives "k0,data,u32,1\nk1,data,u32,1\n".
std::string many(const char* row, int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    // Built by appending: GCC 12 warns wrongly about `literal + std::to_string(...)`.
    rows.append("k").append(std::to_string(i)).append(row);
  }
  return rows;
}

std::vector<Refusal> refusals() {
  const std::string at_3 = " (CSV file `rows.csv` line 3)";
  std::string namespaces = HEADER;
  for (int i = 0; i < 256; ++i) namespaces.append("n").append(std::to_string(i)) += ",namespace\n";
  return {
      {"key over 15 bytes", namespaced("abcdefghijklmnop,data,u8,1\n"), 254,
       "Length of key `abcdefghijklmnop` should be <= 15 characters.",
       "rows.csv:3:1: error: Length of key `abcdefghijklmnop` should be <= 15 characters."},
      {"key holding a zero byte", namespaced(std::string("k\0y,data,u8,1\n", 14)), 254,
       "Key `k\\0y` holds a zero byte at byte 1; a stored key ends at its first zero byte.",
       "rows.csv:3:1: error: Key `k\\0y` holds a zero byte at byte 1; a stored key ends at its "
       "first zero byte."},
      {"unknown encoding", namespaced("e,data,u17,1\n"), 254, "u17: Unsupported encoding",
       "rows.csv:3:3: error: u17: Unsupported encoding; the encodings are u8, i8, u16, i16, u32, "
       "i32, u64, i64, string, binary, hex2bin, base64"},
      {"odd hex2bin", namespaced("h,data,hex2bin,abc\n"), 254,
       "h: Invalid data length. Should be multiple of 2.",
       "rows.csv:3:4: error: h: Invalid data length. Should be multiple of 2."},
      {"string too long", namespaced("s,data,string," + std::string(1984, 's') + "\n"), 254,
       " Input File: Size (1985) exceeds max allowed length `1984` bytes for key `s`.",
       "rows.csv:3:4: error: Input File: Size (1985) exceeds max allowed length `1984` bytes for "
       "key `s`."},
      {"version-1 blob too long", namespaced("b,data,binary," + std::string(1985, 'b') + "\n"), 254,
       " Input File: Size (1985) exceeds max allowed length `1984` bytes for key `b`.",
       "rows.csv:3:4: error: Input File: Size (1985) exceeds max allowed length `1984` bytes for "
       "key `b`.",
       "1"},
      {"not a decimal integer", namespaced("a,data,u8,x\n"), 1,
       "Error: invalid decimal integer `x` of key `a`" + at_3,
       "rows.csv:3:4: error: invalid decimal integer `x` of key `a`"},
      {"number out of range", namespaced("a,data,i8,128\n"), 1,
       "Error: value `128` of key `a` is out of range for i8 (-128..127)" + at_3,
       "rows.csv:3:4: error: value `128` of key `a` is out of range for i8 (-128..127)"},
      {"not hexadecimal", namespaced("h,data,hex2bin,0g\n"), 1,
       "Error: non-hexadecimal character in hex2bin value `0g` of key `h`" + at_3,
       "rows.csv:3:4: error: non-hexadecimal character in hex2bin value `0g` of key `h`"},
      {"Base64 without its padding", namespaced("b,data,base64,abc\n"), 1,
       "Error: invalid base64 value of key `b`: incorrect padding" + at_3,
       "rows.csv:3:4: error: invalid base64 value of key `b`: incorrect padding"},
      {"file that cannot be read", namespaced("f,file,binary,missing.bin\n"), 1,
       "Error: cannot read file `missing.bin` of key `f`: No such file or directory" + at_3,
       "rows.csv:3:4: error: cannot read file `missing.bin` of key `f`: No such file or "
       "directory"},
      {"no value", namespaced("a,data,u8\n"), 1, "Error: row of key `a` has no value" + at_3,
       "rows.csv:3:4: error: row of key `a` has no value"},
      {"no encoding", namespaced("a,data\n"), 1, "Error: row of key `a` has no encoding" + at_3,
       "rows.csv:3:3: error: row of key `a` has no encoding"},
      {"no key field", "type,encoding,value,key\nnamespace,,,n\ndata,u8,1\n", 1,
       "Error: CSV file `rows.csv` line 3 has no key field",
       "rows.csv:3:4: error: the row has no key field"},
      {"a column missing", "# rows\nkey,type,value\nn,namespace,\n", 1,
       "Error: CSV file `rows.csv` has no column `encoding` in its header",
       "rows.csv:2: error: the header has no column `encoding`"},
      {"not UTF-8", namespaced("s,data,string,\xC3(\n"), 1,
       "Error: CSV file `rows.csv` line 3 is not valid UTF-8",
       "rows.csv:3: error: the line is not valid UTF-8"},
      {"a 256th namespace", namespaces, 1,
       "Error: key `n255` comes after namespace number 256; at most 255 namespaces exist (CSV "
       "file `rows.csv` line 257)",
       "rows.csv:257:1: error: key `n255` comes after namespace number 256; at most 255 "
       "namespaces exist",
       "2", "0x4000"},
      {"rows that do not fit", namespaced(many(",data,u32,1\n", 252)), 1,
       "Error: Size parameter is less than the size of data in csv.Please increase size.",
       "rows.csv:254: error: the partition of 0x3000 (12288 bytes) is too small from this row on; "
       "0x4000 (16384 bytes) fits all rows"},
  };
}

// Each row the generator refuses, with its status and message, is an error
// at the row's line and the field's column.
TEST(CheckCommand, FindsEveryRefusalOfTheGenerator) {
  // Each case gets its own ScratchDir, so no rows.csv or out.bin carries over from the case
  // before.
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    ScratchDir dir;
    dir.write("rows.csv", refusal.csv);
    const RunResult generated =
        run_tool({"generate", "rows.csv", "out.bin", refusal.size, "--version", refusal.version},
                 dir.path());
    // refusal.version is a const char*; comparing it with a std::string compares the text, not the
    // pointer.
    const std::string creating =
        CREATING + std::string(refusal.version == std::string("1") ? V1_PRINT : V2_PRINT) + "\n";
    EXPECT_EQ(generated.status, refusal.status);
    // At status 254 the message sits on standard output between "Error:" and the "not created"
    // warning, and the error stream stays empty. At status 1, standard output holds only the
    // version line and the message goes to the error stream.
    if (refusal.status == 254) {
      EXPECT_EQ(generated.out, creating + "\nError:\n" + refusal.message +
                                   "\n\nWarning: KELP binary not created...\n");
      EXPECT_EQ(generated.err, "");
    } else {
      EXPECT_EQ(generated.out, creating);
      EXPECT_EQ(generated.err, refusal.message + "\n");
    }
    // check gets the same size and version as generate, so the refusals that depend on them are
    // judged alike: the 1985-byte blob under version 1, and rows that outgrow 0x3000.
    const RunResult checked = run_reader_tool(
        {"check", "rows.csv", "--size", refusal.size, "--version", refusal.version}, dir.path());
    // Each case yields exactly one error and no warnings, and an error alone gives status 1 even
    // without --strict.
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, refusal.finding + "\n1 error, 0 warnings\n");
    EXPECT_EQ(checked.err, "");
  }
}

// Status 0 means no findings, 1 means errors were found, and 2 means the check could not run; a
// missing file, a bad --size or a bad --version leaves standard output empty.
TEST(CheckCommand, StatusesAndWhatCannotRun) {
  ScratchDir dir;
  dir.write("clean.csv", namespaced("a,data,u8,1\n"));
  dir.write("bad.csv", namespaced("a,data,u8,256\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Here --size accepts 12_288, an underscore between the digits of 12288 (0x3000). The value
  // 0x2000 is below the 0x3000 minimum, and 0x3001 is not a multiple of 4096.
  const Case cases[] = {
      {{"check", "clean.csv"}, 0, "0 errors, 0 warnings\n", ""},
      {{"check", "clean.csv", "--strict", "--size", "12_288"}, 0, "0 errors, 0 warnings\n", ""},
      {{"check", "bad.csv"},
       1,
       "bad.csv:3:4: error: value `256` of key `a` is out of range for u8 (0..255)\n"
       "1 error, 0 warnings\n",
       ""},
      {{"check", "none.csv"},
       2,
       "",
       "kelp_partition_tool: error: cannot open CSV file `none.csv`: No such file or directory\n"},
      {{"check", "clean.csv", "--size", "0x2000"},
       2,
       "",
       "kelp_partition_tool: error: --size 0x2000: Minimum KELP partition size needed is 0x3000 "
       "bytes.\n"},
      {{"check", "clean.csv", "--size", "0x3001"},
       2,
       "",
       "kelp_partition_tool: error: --size 0x3001: Size of partition must be multiple of 4096\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult result = run_reader_tool(c.args, dir.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  // Only the start of the --version error is pinned; the rest of its wording is left free.
  const RunResult bad_version =
      run_reader_tool({"check", "clean.csv", "--version", "3"}, dir.path());
  EXPECT_EQ(bad_version.status, 2);
  EXPECT_EQ(bad_version.out, "");
  EXPECT_NE(bad_version.err.find("kelp_partition_tool: error: --version"), std::string::npos)
      << bad_version.err;
}

TEST(CheckCommand, JsonReport) {
  ScratchDir dir;
  dir.write("rows.csv", std::string(HEADER) + "k,data,u8,300\n");
  dir.write("header.csv", "key,type\nk,data\n");
  const RunResult rows = run_reader_tool(
      {"check", "rows.csv", "--format", "json", "--size", "0x3000", "--version", "1"}, dir.path());
  EXPECT_EQ(rows.status, 1);
  EXPECT_EQ(
      rows.out,
      R"j({"schema":"kelp-csv-check","schema_version":1,"file":"rows.csv","format_version":1,)j"
      R"j("partition_size":12288,"smallest_partition_size":12288,"errors":1,"warnings":1,)j"
      R"j("findings":[{"severity":"warning","file":"rows.csv","line":2,"column":1,"key":"k",)j"
      R"j("message":"key `k` comes before the first namespace: it is written under namespace )j"
      R"j(index 0, where a device's lookups by namespace never find it; declare a namespace )j"
      R"j(first"},{"severity":"error","file":"rows.csv","line":2,"column":4,"key":"k",)j"
      R"j("message":"value `300` of key `k` is out of range for u8 (0..255)"}]})j"
      "\n");
  const RunResult header = run_reader_tool({"check", "header.csv", "--format", "json"}, dir.path());
  EXPECT_EQ(header.status, 1);
  EXPECT_EQ(
      header.out,
      R"j({"schema":"kelp-csv-check","schema_version":1,"file":"header.csv",)j"
      R"j("format_version":2,"partition_size":null,"smallest_partition_size":12288,)j"
      R"j("errors":1,"warnings":0,"findings":[{"severity":"error","file":"header.csv",)j"
      R"j("line":1,"column":null,"key":null,"message":"the header has no column `encoding`, )j"
      R"j(`value`"}]})j"
      "\n");
}

// A line that never ends: every command that reads a CSV file stops at the
// bound, naming the file and the line (the batch's inputs: batch_command_test).
TEST(BoundedLines, AnEndlessLineIsRefusedNamingFileAndLine) {
  // /dev/zero yields zero bytes with no line break, so each reader must stop at the 8388608-byte
  // bound instead of reading forever. check reports this as a finding with status 1, size and deps
  // fail with status 2, and generate exits 1 after its version line.
  ScratchDir dir;
  const std::string too_long =
      "/dev/zero:1: the line is longer than 8388608 bytes, more than any row needs";
  struct Case {
    // Chooses run_reader_tool (true) or run_tool (false) for the case.
    bool tool;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {true,
       {"check", "/dev/zero"},
       1,
       "/dev/zero:1: error: the line is longer than 8388608 "
       "bytes, more than any row needs\n1 error, 0 warnings\n",
       ""},
      {true, {"size", "/dev/zero"}, 2, "", "kelp_partition_tool: error: " + too_long + "\n"},
      {true,
       {"deps", "/dev/zero", "--target", "x.bin"},
       2,
       "",
       "kelp_partition_tool: error: " + too_long + "\n"},
      {false,
       {"generate", "/dev/zero", "out.bin", "0x3000"},
       1,
       std::string(CREATING) + V2_PRINT + "\n",
       "Error: CSV file `/dev/zero` line 1 is longer than 8388608 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult result =
        c.tool ? run_reader_tool(c.args, dir.path()) : run_tool(c.args, dir.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // No case may leave out.bin behind, not even generate.
    EXPECT_FALSE(dir.exists("out.bin"));
  }
}

}  // namespace
}  // namespace kelp::test
