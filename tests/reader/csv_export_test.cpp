/*
 * Tests the CSV export of a built partition image. It covers which texts a CSV field can hold, how
 * plan_csv_export turns read content into rows and a list of left-out items, and how write_csv
 * renders that plan. A row's value is written inline as text or as hex2bin hex, or as a path to a
 * separate file that has a numbered name. The csv_of helper runs the plan-then-write order every
 * test here depends on, and can hand back the left-out list.
 */
#include "kelp/reader_export.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "builder_fixture.hpp"
#include "format/crc32.hpp"
#include "format/little_endian.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::MemoryBuilder;

TEST(CsvExport, AFieldHoldsUtf8WithoutCommasControlsOrWhiteSpaceAtItsEnds) {
  // The literal is split after the last escape because a following "e" would otherwise be read as
  // another hex digit of the \x9F escape. Leading or trailing whitespace is refused, as the
  // labelled nbsp and ideographic samples show. Commas, line breaks, tabs, DEL and invalid UTF-8
  // are refused anywhere in the field.
  for (const char* text : {"", "plain", "inner space",
                           "Gr\xC3\xBC\xC3\x9F"
                           "e",
                           "#hash", "a\"b\\c", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_TRUE(csv_field_can_hold(text)) << text;
  }
  for (const char* text : {"a,b", " lead", "trail ", "line\nbreak", "cr\r", "tab\tinside",
                           "\xFF\xFE", "nbsp\xC2\xA0", "\xE3\x80\x80ideographic", "del\x7F"}) {
    EXPECT_FALSE(csv_field_can_hold(text)) << text;
  }
}

// The prefix "dir/v.values/" is prepended to every file row's value. The left-out list is copied
// out only when a non-null pointer is passed.
std::string csv_of(const Bytes& image, std::vector<LeftOut>* left_out = nullptr) {
  const CsvExport plan = plan_csv_export(image, read_content(image));
  if (left_out != nullptr) *left_out = plan.left_out;
  std::ostringstream out;
  write_csv(out, plan, "dir/v.values/");
  return out.str();
}

TEST(CsvExport, EachValueGoesWhereTheGeneratorReadsItBackUnchanged) {
  MemoryBuilder b(FormatVersion::v2, 4 * 4096);
  b.data("early", "i8", "-5");
  b.ns("cfg");
  b.data("text", "string", "hello world");
  b.data("blank", "string", "");
  b.bytes("comma", "string", {'a', ',', 'b'});
  b.data("name", "binary", "KS-100");
  b.bytes("raw", "binary", {0x00, 0xFF, 0x10});
  b.bytes("big", "binary", Bytes(HEX_INLINE_LIMIT + 1, 0x80));
  b.data(" spaced key", "u64", "18446744073709551615");
  // The header line gives 4 × 4096 = 16384 bytes and version 2. File names start with the row's
  // number counted from 1, with the namespace row included: comma is row 5 and big is row 8. The
  // comma string cannot sit in a field, so it becomes a .txt file. The non-text bytes become
  // lowercase hex, and the blob over HEX_INLINE_LIMIT becomes a .dat file. A key that starts with
  // a space is still written inline.
  EXPECT_EQ(csv_of(b.close()),
            "# 16384 bytes, format version 2\n"
            "type,key,encoding,value\n"
            "data,early,i8,-5\n"
            "namespace,cfg,,\n"
            "data,text,string,hello world\n"
            "data,blank,string,\n"
            "file,comma,string,dir/v.values/0005_comma.txt\n"
            "data,name,binary,KS-100\n"
            "data,raw,hex2bin,00ff10\n"
            "file,big,binary,dir/v.values/0008_big.dat\n"
            "data, spaced key,u64,18446744073709551615\n");
}

// This uses a version-1 image, where the 1500-byte binary is stored as one item. The string's file
// holds 'x' and '\n' but not the stored zero byte.
TEST(CsvExport, FileRowsCarryTheValueBytesAndStringsLoseOnlyTheirZeroByte) {
  MemoryBuilder b(FormatVersion::v1, 3 * 4096);
  b.bytes("s", "string", {'x', '\n'});
  b.bytes("b", "binary", Bytes(1500, 0x01));
  const Bytes& image = b.close();
  const CsvExport plan = plan_csv_export(image, read_content(image));
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_EQ(plan.rows[0].kind, ExportRow::Kind::file_row);
  EXPECT_EQ(plan.rows[0].file_bytes, (Bytes{'x', '\n'}));
  EXPECT_EQ(plan.rows[1].file_bytes, Bytes(1500, 0x01));
  EXPECT_EQ(plan.rows[1].file_name, "0002_b.dat");
}

TEST(CsvExport, KeysAndStringsACsvCannotCarryAreLeftOutAndNamed) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.ns("n");
  b.data("a,b", "u8", "1");
  b.bytes("bad", "binary", {0xFF});
  Bytes image = b.close();
  // The patched entry is entry 2 of page 0: the namespace is entry 0, "a,b" is entry 1, and the
  // blob's chunk header is entry 2.
  image[64 + 2 * 32 + 1] = 0x21;  // the blob's chunk becomes a string of one byte 0xFF
  // A span of 2 covers the header and one data entry, and that data entry holds the 0xFF byte.
  image[64 + 2 * 32 + 2] = 2;
  image[64 + 2 * 32 + 3] = 0xFF;
  const auto entry = std::span(image).subspan(64 + 2 * 32, 32);
  // Recomputing the entry CRC keeps the entry readable, so the reasons reported come from its
  // content.
  put_u32(entry, ENTRY_CRC_OFFSET, entry_crc(entry));
  std::vector<LeftOut> left_out;
  const std::string csv = csv_of(image, &left_out);
  // The blob's index no longer finds its chunk: a value that cannot be read.
  ASSERT_EQ(left_out.size(), 3u);
  EXPECT_EQ(left_out[0].key, "bad");
  // The blob index sits at entry 4, after the chunk header (2) and its data entry (3).
  EXPECT_EQ(left_out[0].offset, 64u + 4 * 32);
  EXPECT_EQ(left_out[0].reason, "chunk 0 of the blob's 1 is missing");
  EXPECT_EQ(left_out[1].key, "a,b");
  EXPECT_EQ(left_out[1].reason, "a key holding a comma or a line break");
  EXPECT_EQ(left_out[2].reason, "a string without its terminating zero byte");
  EXPECT_EQ(left_out[2].offset, 64u + 2 * 32);
  // A key that cannot be carried drops the whole row, so the key's text never reaches the CSV.
  EXPECT_EQ(csv.find("a,b"), std::string::npos);
}

TEST(CsvExport, AFilesPrefixTheCsvCannotHoldIsRefused) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.bytes("big", "binary", Bytes(2000, 0x80));
  const Bytes& image = b.close();
  const CsvExport plan = plan_csv_export(image, read_content(image));
  std::ostringstream out;
  // The 2000-byte blob becomes a file row, and its value would carry the prefix "a,b/", which a
  // field cannot hold.
  EXPECT_THROW(write_csv(out, plan, "a,b/"), std::invalid_argument);
}

}  // namespace
}  // namespace kelp
