// check_csv: the warnings and errors of a CSV file, each at its line and
// column, and the partition the rows need.
#include "kelp/csv_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.hpp"

namespace kelp {
namespace {

using test::InDirectory;
using test::ScratchDir;

constexpr const char* HEADER = "key,type,encoding,value\n";
constexpr auto WARN = CsvSeverity::warning;
constexpr auto ERR = CsvSeverity::error;

// Mirrors a CsvFinding without its key and file, so whole lists can be compared with EXPECT_EQ.
// Key and file are checked on their own.
struct Expected {
  CsvSeverity severity;
  std::size_t line;
  std::size_t column;
  std::string message;
};

// Lets gtest print a mismatch as "severity line:column message".
void PrintTo(const Expected& e, std::ostream* out) {
  *out << to_string(e.severity) << " " << e.line << ":" << e.column << " " << e.message;
}

std::vector<Expected> expected_of(const std::vector<CsvFinding>& findings) {
  std::vector<Expected> list;
  for (const CsvFinding& f : findings) list.push_back({f.severity, f.line, f.column, f.message});
  return list;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.severity == b.severity && a.line == b.line && a.column == b.column &&
         a.message == b.message;
}

// Checks `csv` as rows.csv in a scratch directory that also holds `files`.
class CsvCheck : public testing::Test {
 protected:
  // Writes rows.csv into the scratch directory and checks it from there. Both rows.csv and the
  // file rows such as wrapped.b64 are found by their relative names.
  CsvCheckResult check(const std::string& csv, const CsvCheckOptions& options = {}) {
    dir_.write("rows.csv", csv);
    const InDirectory in(dir_.path());
    return check_csv("rows.csv", options);
  }
  std::vector<Expected> findings(const std::string& csv, const CsvCheckOptions& options = {}) {
    return expected_of(check(csv, options).findings);
  }

  ScratchDir dir_;
};

TEST_F(CsvCheck, RowsThatMayNotMeanWhatTheySay) {
  dir_.write("wrapped.b64", "c2Vj\r\ncmV0\n");
  dir_.write("junk.b64", "c2Vj\ncmV0?\n");
  dir_.write("binary.b64", "c2VjcmV0\xff");
  struct Case {
    const char* what;
    std::string rows;  // after the header and a namespace `n` at line 2
    std::vector<Expected> findings;
  };
  const std::string twice = "the image holds both copies";
  // Encodings are matched without regard to case, so BASE64 reads as base64, while types must
  // match exactly. In "=aG=k=" the two stray '=' are reported as `==`. A key repeated after
  // namespace m is not reported, because it sits in another namespace.
  const Case cases[] = {
      {"a comma in a value",
       "s,data,string,hello, world\n",
       {{WARN, 3, 5,
         "fields after column 4 are ignored: a CSV field cannot hold a comma; use a file row"}}},
      {"a type with a typo",
       "cert,fiel,binary,certs/a.der\n",
       {{WARN, 3, 2,
         "type `fiel` is neither `namespace` nor `file` nor `data`; the row is read as data"}}},
      {"types are compared exactly",
       "a,FILE,binary,x\nb, data,u8,1\nc,,u8,1\n",
       {{WARN, 3, 2,
         "type `FILE` is neither `namespace` nor `file` nor `data`; the row is read as data"},
        {WARN, 4, 2,
         "type ` data` is neither `namespace` nor `file` nor `data`; the row is read as data"},
        {WARN, 5, 2,
         "type `` is neither `namespace` nor `file` nor `data`; the row is read as data"}}},
      {"characters skipped from Base64",
       "b,data,base64,c2VjcmV0!\nc,data,base64,aGk=garbage\n",
       {{WARN, 3, 4, "base64 value of key `b`: `!` is not Base64 data and skipped"},
        {WARN, 4, 4, "base64 value of key `c`: `garbage` are not Base64 data and skipped"}}},
      {"padding that ends nothing, and padding after the end",
       "b,data,base64,=aG=k=\n",
       {{WARN, 3, 4, "base64 value of key `b`: `==` are not Base64 data and skipped"}}},
      {"wrapped Base64 and exact padding are quiet",
       "b,data,base64,c2Vj cmV0\nc,data,base64,aGk=\n",
       {}},
      {"Base64 files",
       "w,file,base64,wrapped.b64\nj,file,base64,junk.b64\nx,file,BASE64,binary.b64\n",
       {{WARN, 4, 4, "base64 value of key `j`: `?` is not Base64 data and skipped"},
        {WARN, 5, 4, "base64 value of key `x`: `\\xFF` is not Base64 data and skipped"}}},
      {"a key written twice",
       "k,data,u8,1\nk,data,string,x\nm,namespace\nk,data,u8,1\n",
       {{WARN, 4, 1, "key `k` is written twice in namespace `n` (first at line 3); " + twice}}},
      {"a namespace declared again",
       "k,data,u8,1\nn,namespace,,\nk,data,u8,2\n",
       {{WARN, 4, 1,
         "namespace `n` is declared again (first at line 2): the image holds both "
         "declarations, and the rows after this one go to the new one"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(findings(std::string(HEADER) + "n,namespace\n" + c.rows), c.findings);
  }
}

TEST_F(CsvCheck, RowsBeforeTheFirstNamespace) {
  const std::string before =
      " comes before the first namespace: it is written under namespace index 0, where a "
      "device's lookups by namespace never find it; declare a namespace first";
  EXPECT_EQ(findings(std::string(HEADER) + "a,data,u8,1\nb,file,binary,rows.csv\na,data,u8,2\n"
                                           "a,namespace\nc,data,u8,1\n"),
            (std::vector<Expected>{
                {WARN, 2, 1, "key `a`" + before},
                {WARN, 3, 1, "key `b`" + before},
                {WARN, 4, 1, "key `a`" + before},
                {WARN, 4, 1,
                 "key `a` is written twice before the first namespace (first at line 2); the "
                 "image holds both copies"},
                {WARN, 5, 1,
                 "key `a` is written twice in namespace index 0, which holds the namespace names "
                 "(first at line 2); the image holds both copies"},
            }));
}

// Findings carry the place of the field, whatever order the header gives.
TEST_F(CsvCheck, ColumnsFollowTheHeader) {
  // The key is in column 5, the value in column 1 and the type in column 3, so the out-of-range
  // value is reported at column 1.
  const CsvCheckResult result =
      check("value,note,type,encoding,key\n1,x,namespace,,n\n300,,data,u8,k\nx,,fiel,u8,\n");
  EXPECT_EQ(expected_of(result.findings),
            (std::vector<Expected>{
                {ERR, 3, 1, "value `300` of key `k` is out of range for u8 (0..255)"},
                {ERR, 4, 1, "invalid decimal integer `x` of key ``"},
                {WARN, 4, 3,
                 "type `fiel` is neither `namespace` nor `file` nor `data`; the row is read as "
                 "data"},
            }));
  // Each finding carries its key and file name as well. The row with an empty key carries "".
  ASSERT_EQ(result.findings.size(), 3u);
  EXPECT_EQ(result.findings[0].key, "k");
  EXPECT_EQ(result.findings[1].key, "");
  EXPECT_EQ(result.findings[0].file, "rows.csv");
}

// The check goes on where the generator stops: lines that are not UTF-8 and
// refused rows are findings, and the rows after them are checked.
TEST_F(CsvCheck, EveryProblemAtOnce) {
  // Column 0 marks a finding for the whole line, such as invalid UTF-8. The 16-character key
  // breaks the 15-character limit. "Blob" is not an encoding. Nothing is reported for the last
  // row, because the blank line before it ends the rows.
  EXPECT_EQ(findings(std::string(HEADER) + "n,namespace\na,data,u8,-1\nb,data,\xC3\nc,data\n" +
                     std::string(16, 'k') +
                     ",data,u8,1\ne,data,Blob,1\nd,data,u8,1,extra\n\nignored,data,u8,x\n"),
            (std::vector<Expected>{
                {ERR, 3, 4, "value `-1` of key `a` is out of range for u8 (0..255)"},
                {ERR, 4, 0, "the line is not valid UTF-8"},
                {ERR, 5, 3, "row of key `c` has no encoding"},
                {ERR, 6, 1, "Length of key `kkkkkkkkkkkkkkkk` should be <= 15 characters."},
                {ERR, 7, 3,
                 "blob: Unsupported encoding; the encodings are u8, i8, u16, i16, u32, i32, u64, "
                 "i64, string, binary, hex2bin, base64"},
                {WARN, 8, 5,
                 "fields after column 4 are ignored: a CSV field cannot hold a comma; use a file "
                 "row"},
            }));
}

// Lines the generator cannot read as rows; the check stops where no later
// row can be read either.
TEST_F(CsvCheck, LinesTheGeneratorCannotRead) {
  struct Case {
    const char* what;
    std::string csv;
    std::vector<Expected> findings;
  };
  // A header without `encoding` is reported only when a row follows. Rows after a blank line are
  // not read, and "# c" before the header is skipped. A row without a key field is an error, and
  // the row after it is still checked.
  const Case cases[] = {
      {"a header without a column", "key,type,value\n\nignored\n", {}},
      {"the same with a row",
       "# c\nkey,type,value\nk,data,1\nz,data,x\n",
       {{ERR, 2, 0, "the header has no column `encoding`"}}},
      {"a row without a key field, and one after it",
       "type,encoding,value,key\nnamespace,,,n\ndata,u8,1\ndata,u8,x,k\n",
       {{ERR, 3, 4, "the row has no key field"},
        {ERR, 4, 3, "invalid decimal integer `x` of key `k`"}}},
      {"a header that is not UTF-8",
       "key,type,\xFF\nk,data,u8,1\n",
       {{ERR, 1, 0, "the line is not valid UTF-8"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(findings(c.csv), c.findings);
  }
}

// The header and namespace n, then `count` one-entry u8 rows named k0 onward.
std::string u8_rows(int count) {
  std::string rows = std::string(HEADER) + "n,namespace\n";
  // Built by appending: GCC 12 warns wrongly about `literal + std::to_string(...)`.
  for (int i = 0; i < count; ++i) rows.append("k").append(std::to_string(i)).append(",data,u8,1\n");
  return rows;
}

// The first row that needs a page beyond the partition is where the
// generator stops; the hint is the size `size` would report.
TEST_F(CsvCheck, RowsThatDoNotFitThePartition) {
  const std::string rows = u8_rows(126 * 2);  // the namespace and 252 items: three pages
  const CsvCheckResult fits = check(rows, {FormatVersion::v2, 0x4000});
  EXPECT_TRUE(fits.findings.empty());
  EXPECT_EQ(fits.smallest_partition_size, 0x4000u);
  EXPECT_EQ(fits.page_fill, (std::vector<std::uint8_t>{126, 126, 1}));

  const CsvCheckResult too_small = check(rows, {FormatVersion::v2, 0x3000});
  EXPECT_EQ(expected_of(too_small.findings),
            (std::vector<Expected>{{ERR, 254, 0,
                                    "the partition of 0x3000 (12288 bytes) is too small from "
                                    "this row on; 0x4000 (16384 bytes) fits all rows"}}));
  EXPECT_EQ(too_small.findings[0].key, "k251");
  // Without a size, the same rows need no finding.
  EXPECT_TRUE(check(rows).findings.empty());
  // An empty file needs the smallest partition the command line allows.
  const CsvCheckResult empty = check("");
  // Even an empty file counts two pages of entries and needs 0x3000.
  EXPECT_EQ(empty.smallest_partition_size, 0x3000u);
  EXPECT_EQ(empty.page_fill, (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(CsvCheck, MoreThan255NamespacesIsOneFinding) {
  std::string rows = HEADER;
  for (int i = 0; i < 257; ++i) {
    rows.append("n").append(std::to_string(i)).append(",namespace\nk,data,u8,1\n");
  }
  const CsvCheckResult result = check(rows);
  EXPECT_EQ(expected_of(result.findings),
            (std::vector<Expected>{{ERR, 512, 1,
                                    "key `n255` comes after namespace number 256; at most 255 "
                                    "namespaces exist"}}));
  EXPECT_EQ(result.smallest_partition_size, std::nullopt);
}

TEST_F(CsvCheck, PartitionSizesTheBuilderRefuses) {
  // 0x1000 is below the 0x3000 that an empty file needs, and 0x3001 is not a whole number of
  // pages. Both are refused. A missing CSV throws system_error.
  for (const std::uint64_t size : {0x1000u, 0x3001u}) {
    EXPECT_THROW(check(HEADER, {FormatVersion::v2, size}), std::invalid_argument);
  }
  const InDirectory in(dir_.path());
  EXPECT_THROW(check_csv("missing.csv"), std::system_error);
}

TEST(CsvFinding, PlaceLeavesOutWhatIsZero) {
  // place_of leaves out a zero column, and leaves out the line as well when it is zero.
  EXPECT_EQ(place_of({ERR, "a.csv", 4, 2, std::nullopt, ""}), "a.csv:4:2");
  EXPECT_EQ(place_of({ERR, "a.csv", 4, 0, std::nullopt, ""}), "a.csv:4");
  EXPECT_EQ(place_of({ERR, "a.csv", 0, 0, std::nullopt, ""}), "a.csv");
}

}  // namespace
}  // namespace kelp
