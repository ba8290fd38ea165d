/*
 * Tests the line and CSV layers over temporary files. LineReader splits bytes into lines on LF, CR
 * LF or a lone CR, also across its read buffer, refuses invalid UTF-8 and lines over a bound, and
 * names the file and line when it does. CsvReader is used as read_header followed by repeated
 * next_row. It skips comment lines before the header, maps columns by exact header name, and stops
 * at the first empty line. The helpers turn a content string into lines, rows or an error message,
 * so each case is a table entry.
 */
#include "csv/csv_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelp {
namespace {

// Marks, in expected rows, a field the row does not have at all, which differs from an empty
// field.
constexpr auto absent = std::nullopt;
// Tests put line ends at and past 65536 bytes so that they straddle two reads.
constexpr std::size_t READ_SIZE = 1 << 16;  // the reader's first buffer

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The rewind is needed because the write leaves the position at the end, where a reader would see
// no input. A failed tmpfile or a short write throws instead of testing on partial content.
File file_with(const std::string& content) {
  File file(std::tmpfile(), &std::fclose);
  if (!file || std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) {
    throw std::runtime_error("tmpfile");
  }
  std::rewind(file.get());
  return file;
}

// Reads lines until next returns false. "rows.csv" only serves as the file name in error messages.
std::vector<std::string> lines_of(const std::string& content) {
  File file = file_with(content);
  LineReader reader(file.get(), "rows.csv");
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line)) lines.push_back(line);
  return lines;
}

using Row = std::array<std::optional<std::string>, 4>;  // key, type, encoding, value

// Keeps absence as nullopt and copies a present view into a string, so the collected rows do not
// depend on the reader, which is destroyed when rows_of returns.
std::optional<std::string> copy(std::optional<std::string_view> field) {
  return field ? std::optional<std::string>(*field) : std::nullopt;
}

std::vector<Row> rows_of(const std::string& content) {
  File file = file_with(content);
  CsvReader csv(file.get(), "rows.csv");
  std::vector<Row> rows;
  // When no header is read there are no rows. Empty and comment-only files take this path or yield
  // nothing from next_row.
  if (!csv.read_header()) return rows;
  CsvRow row;
  while (csv.next_row(row)) {
    rows.push_back({copy(row.key), copy(row.type), copy(row.encoding), copy(row.value)});
  }
  return rows;
}

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

// A final line end adds no empty line, so "a\n" gives one line. In "a\r\r\nb" the first CR ends
// "a" and the CR LF ends an empty line. In "a\n\rb" LF then CR count as two ends, not one.
TEST(LineReader, ThreeKindsOfLineEnd) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
      {"a\n", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a"}},
      {"", {}},
      {"\n\n", {"", ""}},
      {"\r", {""}},
      {"a\r\r\nb", {"a", "", "b"}},  // CR, then CR LF
      {"a\n\rb", {"a", "", "b"}},    // LF, then a lone CR: not one line end
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      // Other Unicode and ASCII separators are not line ends.
      {"a\u2028b\u0085c\u2029d\fe\vf\n", {"a\u2028b\u0085c\u2029d\fe\vf"}},
  };
  for (const auto& c : cases) {
    // PrintToString shows the content with escapes, so CR and LF are visible in a failure.
    EXPECT_EQ(lines_of(c.content), c.lines) << testing::PrintToString(c.content);
  }
}

TEST(LineReader, LineEndsAcrossTheReadBuffer) {
  // 65535 bytes of 'x' place the CR at the last byte of the first read and the LF at the first
  // byte of the next.
  const std::string head(READ_SIZE - 1, 'x');
  // CR LF split by the end of the first read must stay one line end.
  EXPECT_EQ(lines_of(head + "\r\ny"), (std::vector<std::string>{head, "y"}));
  // A lone CR at the buffer's end must not swallow the 'y' that begins the next read.
  EXPECT_EQ(lines_of(head + "\ry"), (std::vector<std::string>{head, "y"}));
  // A CR that is the file's last byte ends the line without adding an empty one.
  EXPECT_EQ(lines_of(head + "\r"), (std::vector<std::string>{head}));
  // 196613 bytes span four reads of 65536.
  const std::string long_line(3 * READ_SIZE + 5, 'z');
  EXPECT_EQ(lines_of("a\n" + long_line + "\r\nb"), (std::vector<std::string>{"a", long_line, "b"}));
}

TEST(LineReader, InvalidUtf8IsRefusedNamingFileAndLine) {
  // Each entry is an invalid byte sequence that follows a valid first line.
  const char* const bad[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"};
  for (const std::string text : bad) {
    File file = file_with("key,type\r\n" + text + "\nnext\n");
    LineReader reader(file.get(), "rows.csv");
    std::string line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(error_of([&] { reader.next(line); }), "CSV file `rows.csv` line 2 is not valid UTF-8")
        << testing::PrintToString(text);
  }
}

// Reads until the bounded reader throws and returns that CsvError. Input read to the end without
// error throws a runtime_error, which fails the calling test.
CsvError line_error(const std::string& content, std::size_t max_line) {
  File file = file_with(content);
  LineReader reader(file.get(), "rows.csv", max_line);
  std::string line;
  try {
    while (reader.next(line)) {
    }
  } catch (const CsvError& error) {
    return error;
  }
  throw std::runtime_error("no error");
}

TEST(LineReader, LinesUpToTheBoundAreRead) {
  // Lines of exactly 8 bytes pass a bound of 8, so the bound is inclusive and the line end's bytes
  // do not count toward it.
  File file = file_with("12345678\r\n12345678\r12345678");
  LineReader reader(file.get(), "rows.csv", 8);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"12345678", "12345678", "12345678"}));
  // A bound beyond the first buffer: the line and its CR LF straddle reads.
  const std::size_t bound = 3 * READ_SIZE + 1;
  File big = file_with(std::string(bound, 'x') + "\r\ny");
  LineReader big_reader(big.get(), "rows.csv", bound);
  ASSERT_TRUE(big_reader.next(line));
  EXPECT_EQ(line.size(), bound);
  ASSERT_TRUE(big_reader.next(line));
  EXPECT_EQ(line, "y");
}

TEST(LineReader, LongerLinesAreRefusedNamingFileAndLine) {
  struct Case {
    std::string content;
    std::size_t max_line;
    std::size_t line;
  };
  // A 9-byte line exceeds 8, and so does the last line without a line end. In the third case
  // 196608 bytes exceed a bound of 131072 that is itself past the first buffer.
  const Case cases[] = {
      {"123456789\nshort\n", 8, 1},  // a whole line
      {"short\r\n123456789", 8, 2},  // the last line, without a line end
      {"a\n" + std::string(3 * READ_SIZE, 'x'), 2 * READ_SIZE, 2},  // across reads
  };
  for (const auto& c : cases) {
    const CsvError error = line_error(c.content, c.max_line);
    EXPECT_EQ(error.kind(), CsvError::Kind::line_too_long);
    EXPECT_EQ(error.place().line, c.line);
    EXPECT_EQ(std::string(error.what()), "CSV file `rows.csv` line " + std::to_string(c.line) +
                                             " is longer than " + std::to_string(c.max_line) +
                                             " bytes");
  }
}

// A line that never ends (a device that gives bytes forever) ends at the bound.
TEST(LineReader, EndlessLineStopsAtTheBound) {
  // /dev/zero yields zero bytes forever and never a line end, so only the bound of 1048576 ends
  // the read.
  File zero(std::fopen("/dev/zero", "rb"), &std::fclose);
  ASSERT_TRUE(zero);
  LineReader reader(zero.get(), "/dev/zero", 1 << 20);
  std::string line;
  try {
    reader.next(line);
    FAIL() << "no error";
  } catch (const CsvError& error) {
    EXPECT_EQ(error.kind(), CsvError::Kind::line_too_long);
    // message() holds the text without the file and line prefix that what() carries.
    EXPECT_EQ(error.message(), "the line is longer than 1048576 bytes, more than any row needs");
  }
  // The input ends there: nothing more is read.
  EXPECT_FALSE(reader.next(line));
  EXPECT_EQ(reader.line_number(), 1u);
}

TEST(CsvReader, HeaderCommentsAndRows) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<Row> rows;
  };
  // Comment lines may be indented with non-ASCII white space before the header, but after it a
  // leading '#' is data. Trimming removes white space such as U+3000, U+00A0 and U+2003 from the
  // ends of the whole line only, so " k " keeps its trailing blank. Of two columns named key the
  // later wins, so a row too short for it has no key. The \xff after the empty line is never read,
  // so no UTF-8 error arises.
  const Case cases[] = {
      {"comments before the header, also indented",
       "# one\n  # two\r\n\u00a0\t#three\nkey,type,encoding,value\nk,data,u8,1\n",
       {{"k", "data", "u8", "1"}}},
      {"a # line after the header is a data row",
       "key,type,encoding,value\n#k,data,u8,1\n  # note\n",
       {{"#k", "data", "u8", "1"}, {"# note", absent, absent, absent}}},
      {"the line is trimmed, the fields are not",
       "key,type,encoding,value\u3000\n\u00a0 k , data, u8 ,v \u2003\r\n",
       {{"k ", " data", " u8 ", "v"}}},
      {"white space inside a field stays",
       "key,type,encoding,value\nk,data,string,a\u3000 b\n",
       {{"k", "data", "string", "a\u3000 b"}}},
      {"columns in any order and an extra column",
       "value,extra,encoding,key,type\n1,x,u8,k,data\n",
       {{"k", "data", "u8", "1"}}},
      {"the later of two equal names counts",
       "key,type,encoding,value,key\nfirst,data,u8,1,second\nshort,data,u8,1\n",
       {{"second", "data", "u8", "1"}, {absent, "data", "u8", "1"}}},
      {"data ends at the first empty line",
       "key,type,encoding,value\na,data,u8,1\n \t\u3000\nb,data,u8,2\n\xff\n",
       {{"a", "data", "u8", "1"}}},
      {"an empty CR LF line ends data too",
       "key,type,encoding,value\r\na,data,u8,1\r\n\r\nb,data,u8,2",
       {{"a", "data", "u8", "1"}}},
      {"a line of commas is a row of empty fields",
       "key,type,encoding,value\n,,,\n,,\n",
       {{"", "", "", ""}, {"", "", "", absent}}},
      {"fields beyond the columns are dropped",
       "key,type,encoding,value\nk,data,string,a,b\n",
       {{"k", "data", "string", "a"}}},
      {"namespace row with two fields",
       "key,type,encoding,value\nns,namespace\n",
       {{"ns", "namespace", absent, absent}}},
      {"mixed line ends",
       "key,type,encoding,value\ra,data,u8,1\r\nb,data,u8,2\nc,data,u8,3",
       {{"a", "data", "u8", "1"}, {"b", "data", "u8", "2"}, {"c", "data", "u8", "3"}}},
      {"header only", "key,type,encoding,value\n", {}},
      {"header with blanks but no rows", "key, type, encoding, value\n", {}},
      {"empty file", "", {}},
      {"only comments", "# a\n#b\r\n", {}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case's description, since the table has no index.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows_of(c.content), c.rows);
  }
}

// The "header with blanks but no rows" case above reads without error, so a missing column is only
// reported once a row is read.
TEST(CsvReader, MissingColumnsFailAtTheFirstRow) {
  struct Case {
    const char* what;
    std::string content;
    std::string error;
  };
  const std::string no_columns =
      "CSV file `rows.csv` has no column `key`, `type`, `encoding`, `value` in its header";
  // Names match exactly. " type" with its blank is not "type", and BOM bytes become part of the
  // first name; in front of "# comment" they also stop that line from being a comment, so it
  // becomes the header. The message lists the missing names in the order key, type, encoding,
  // value.
  const Case cases[] = {
      {"blanks after the commas", "key, type, encoding, value\nk,data,u8,1\n",
       "CSV file `rows.csv` has no column `type`, `encoding`, `value` in its header"},
      {"a byte-order mark in front of the header",
       "\xef\xbb\xbfkey,type,encoding,value\nk,data,u8,1\n",
       "CSV file `rows.csv` has no column `key` in its header"},
      {"a byte-order mark turns a comment into the header",
       "\xef\xbb\xbf# comment\nkey,type,encoding,value\nk,data,u8,1\n", no_columns},
      {"an empty first line is the header", "\nkey,type,encoding,value\nk,data,u8,1\n", no_columns},
      {"names are case-sensitive", "Key,Type,Encoding,Value\nk,data,u8,1\n", no_columns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of([&] { rows_of(c.content); }), c.error);
  }
}

}  // namespace
}  // namespace kelp
