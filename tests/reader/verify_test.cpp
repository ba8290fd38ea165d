/*
 * Tests verify_image on a four-page version-2 image built in memory. The untouched image must give
 * no finding, and each single-byte corruption must give a violation with the right page, entry and
 * offset. States a device leaves behind (erased copies, unfinished pages, writes cut short, reused
 * pages, blobs never indexed) must give notes only. The last test checks that a CSV export plan of
 * a rewritten image keeps only the current copy of a key. Each case starts from a fresh fixture(),
 * so no change carries over to the next case.
 */
#include "kelp/reader_verify.hpp"

#include <gtest/gtest.h>

#include "builder_fixture.hpp"
#include "device_image.hpp"
#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_export.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::entry_byte;
using test::MemoryBuilder;

// Byte i is i*13+1 cut to 8 bits, so neighbouring bytes differ and a misplaced chunk changes the
// data CRC; for example, byte 20 is 261 mod 256 = 5.
Bytes counting(std::size_t size) {
  Bytes value(size);
  for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return value;
}

// Version 2, 4 pages. Page 0: namespace "cfg" (entry 0), "a" u8 5 (1), "s"
// string "hello" (2..3), chunk 0 of the 5000-byte "blob" (4..125). Page 1:
// chunk 1 (0..36), the blob index (37), "temperature_max" i16 -2 (38).
// Page 2 empty, page 3 reserved.
Bytes fixture() {
  // The items are written in this order, which fixes every entry position the corruption cases
  // below rely on.
  MemoryBuilder b(FormatVersion::v2, 4 * 4096);
  b.ns("cfg");
  b.data("a", "u8", "5");
  b.data("s", "string", "hello");
  // The 5000 bytes do not fit in page 0's remaining entries, so the value is stored as chunks on
  // pages 0 and 1, followed by an index entry.
  b.bytes("blob", "binary", counting(5000));
  b.data("temperature_max", "i16", "-2");
  return b.close();
}

std::vector<Finding> verify(const Bytes& image) {
  return verify_image(image);
}

// Renders one finding per line as "severity: description", so a whole result compares as one
// string and an empty string means no finding.
std::string joined(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) {
    text += std::string(to_string(finding.severity)) + ": " + describe(finding) + "\n";
  }
  return text;
}

TEST(Verify, TheFixtureHasNoFinding) {
  EXPECT_EQ(joined(verify(fixture())), "");
}

// One change of the fixture each; the finding must name the page, the entry
// (or none for a page) and the offset, and be a violation.
TEST(Verify, EverySingleCorruptionIsAViolationAtItsPlace) {
  // Each case gives the byte to overwrite, its new value, whether to recompute the entry CRC, and
  // where and with which text the finding must appear.
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    bool reseal;  // recompute the entry CRC after the change
    std::size_t page;
    // Empty for findings about a whole page, such as header or bitmap problems.
    std::optional<std::size_t> entry;
    const char* expected;
  };
  const std::optional<std::size_t> none;
  // The reseal cases recompute the entry CRC so that the change reaches the checks behind it
  // instead of stopping at "entry CRC". The other cases hit header, bitmap or CRC checks directly.
  const Case cases[] = {
      {"header CRC", 28, 0x00, false, 0, none, "header CRC 0xB9BA2D00 does not match"},
      {"sequence number", 4096 + 4, 0x05, false, 1, none, "header CRC"},
      {"version byte", 2 * 4096 + 8, 0xFF, false, 2, none, "version byte 0xFF differs"},
      {"reserved header byte", 4096 + 12, 0x00, false, 1, none, "reserved header bytes"},
      {"state word out of order", 4096, 0xFD, false, 1, none, "not reached from ACTIVE"},
      {"bitmap pair 1", test::bitmap_byte(0, 0), 0xF6, false, 0, 1, "bitmap pair is 1"},
      {"bitmap pair of a free entry", test::bitmap_byte(1, 20), 0xFE, false, 1, 80,
       "entry is marked after the free entry 39"},
      {"bitmap unused bits", test::bitmap_byte(2, 31), 0x7F, false, 2, none, "bits 252..255"},
      {"bytes in a free entry", entry_byte(1, 50, 7), 0x00, false, 1, 50,
       "entry is written after the free entry 39"},
      {"entry CRC", entry_byte(0, 1, 8), 'b', false, 0, 1, "entry CRC"},
      {"data CRC", entry_byte(0, 3, 0), 'j', false, 0, 2, "data CRC"},
      {"fill after string data", entry_byte(0, 3, 6), 0x00, false, 0, 2, "bytes after the data"},
      {"span 0", entry_byte(0, 1, 2), 0, true, 0, 1, "span 0 runs off the page"},
      {"span over free entries", entry_byte(1, 38, 2), 2, true, 1, 38,
       "span 2, but its data entries are not all marked written"},
      {"string span", entry_byte(0, 2, 2), 1, true, 0, 2, "span 1 does not suit data size 6"},
      {"unknown type", entry_byte(0, 1, 1), 0x03, true, 0, 1, "unknown type code 0x03"},
      {"primitive unused data", entry_byte(0, 1, 25), 0x00, true, 0, 1,
       "data bytes after the 1-byte value"},
      {"chunk index of a primitive", entry_byte(0, 1, 3), 0x00, true, 0, 1, "not CHUNK_ANY"},
      {"key byte after the zero", entry_byte(0, 1, 20), 'x', true, 0, 1,
       "after the key's terminating zero"},
      {"chunk count", entry_byte(1, 37, 28), 3, true, 1, 37, "chunk 2 of the blob's 3 is missing"},
      {"total size", entry_byte(1, 37, 24), 0x89, true, 1, 37,
       "total size 5001, but its chunks hold 5000"},
      {"chunk start", entry_byte(1, 37, 29), 1, true, 1, 37, "chunk start 1 is not 0"},
      {"chunk number", entry_byte(1, 0, 3), 2, true, 1, 37, "chunk 1 of the blob's 2 is missing"},
      {"blob index reserved bytes", entry_byte(1, 37, 31), 0x00, true, 1, 37,
       "reserved bytes 30..31"},
      {"undeclared namespace", entry_byte(1, 38, 0), 2, true, 1, 38,
       "namespace index 2 is not declared"},
      {"data in namespace 0 after namespaces", entry_byte(1, 38, 0), 0, true, 1, 38,
       "item in namespace 0 after namespaces are in use"},
      {"BLOB in version 2", entry_byte(0, 2, 1), 0x41, true, 0, 2,
       "single-page BLOB item in a version-2 image"},
      {"string without its zero byte", entry_byte(0, 2, 24), 5, true, 0, 2,
       "string value does not end in a zero byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = fixture();
    // Guards against a case that writes the byte already there, which would pass or fail for the
    // wrong reason.
    ASSERT_NE(image.at(c.offset), c.value) << "the case changes nothing";
    image[c.offset] = c.value;
    // reseal recomputes the CRC of the 32-byte entry containing the changed offset.
    if (c.reseal) test::reseal(image, c.offset);
    const auto findings = verify(image);
    // Matches by substring, so each case names only the distinctive part of its message; other
    // findings caused by the same change are allowed.
    const auto found = std::find_if(findings.begin(), findings.end(), [&](const Finding& f) {
      return f.message.find(c.expected) != std::string::npos;
    });
    if (found == findings.end()) {
      ADD_FAILURE() << "not reported; the findings:\n" << joined(findings);
      // Skips the field checks, which would otherwise dereference the end iterator.
      continue;
    }
    EXPECT_EQ(found->severity, Severity::violation);
    EXPECT_EQ(found->page, c.page);
    EXPECT_EQ(found->entry, c.entry);
    // An entry finding points at the entry's first byte, a page finding at the page's first byte;
    // for example, a header finding on page 1 gives 1 * 4096 = 4096.
    EXPECT_EQ(found->offset, c.entry ? entry_offset(c.page, *c.entry) : c.page * 4096);
    // has_violation must agree with the severity of the finding that was matched.
    EXPECT_TRUE(has_violation(findings));
  }
}

TEST(Verify, LengthThatIsNotWholePagesIsAViolationAndThePagesAreStillRead) {
  Bytes image = fixture();
  // Four 4096-byte pages plus 100 zero bytes gives 16484, which is not a multiple of 4096; the
  // whole pages are still read and give no other finding.
  image.resize(image.size() + 100, 0x00);
  EXPECT_EQ(joined(verify(image)),
            "violation: image: length 16484 is not a whole number of pages; the last 100 bytes "
            "are not read\n");
  // An empty image is a violation of its own.
  EXPECT_EQ(joined(verify({})), "violation: image: empty; an image holds at least one page\n");
}

// The device-state fixtures: what a device leaves by clearing bits.
struct DeviceImage {
  Bytes image = fixture();

  // The device writes a new copy of "a" into page 2, which it erased and
  // started as ACTIVE with the next sequence number, then erases the old one.
  void rewrite_a(std::uint8_t value) {
    // Page 2 restarts as ACTIVE with sequence 3, which differs from its position 2, and this is
    // what produces the reused-page note.
    test::restart_page(image, 2, 3, VERSION2);
    // The u8 value takes the first data byte; the other seven stay 0xFF.
    const Bytes data{value, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Namespace 1, type U8, span 1, chunk 0xFF, key "a".
    test::write_entry_bytes(image, 2, 0, test::header_entry(1, ItemType::U8, 1, 0xFF, "a", data));
    // Pair 0 marks the old copy of "a" at page 0 entry 1 as erased.
    test::set_pair(image, 0, 1, ENTRY_ERASED);
  }
};

TEST(Verify, DeviceStateIsReportedAsNotesOnly) {
  DeviceImage device;
  device.rewrite_a(7);
  // A later write cut short by a power failure: bytes, but not marked.
  device.image[entry_byte(2, 1, 0)] = 0x01;
  // Page 1 with further bits of its state word cleared.
  put_u32(std::span(device.image).subspan(4096, 4), 0, 0xFFFFFFF8);
  // Notes come page by page, and every device state is reported as a note, never as a violation.
  EXPECT_EQ(joined(verify(device.image)),
            "note: page 0 entry 1 (key `a`): erased (superseded by the copy at page 2 entry 0)\n"
            "note: page 1: state word 0xFFFFFFF8 has bits cleared beyond FULL\n"
            "note: page 2: state ACTIVE: the page was still being filled\n"
            "note: page 2 entry 1: entry holds bytes but is not marked written: a write cut "
            "short by a power failure\n"
            "note: page 2: sequence number 3 differs from the page's position: the page was "
            "reused\n");
}

TEST(Verify, PagesNeverStartedAndUnfinishedBlobsAreNotes) {
  DeviceImage device;
  test::restart_page(device.image, 2, 2, VERSION2);
  // Filling page 2 with 0xFF after the restart leaves a page that was never started.
  std::fill_n(device.image.begin() + 2 * 4096, 4096, 0xFF);  // page 2 never started
  EXPECT_EQ(joined(verify(device.image)), "note: page 2: never started (all 0xFF)\n");

  // A blob whose chunk was written but whose index never was.
  Bytes value(40, 0x5A);
  // Data field of the chunk header: size 40 as a little-endian u16, two 0xFF bytes, then the data
  // CRC from byte 4.
  std::uint8_t field[8] = {40, 0, 0xFF, 0xFF};
  put_u32(field, 4, crc32(value));
  test::restart_page(device.image, 2, 2, VERSION2);
  // Span 3 covers the header entry plus two 32-byte data entries, which hold the 40 bytes padded
  // with 0xFF to 64.
  test::write_entry_bytes(device.image, 2, 0,
                          test::header_entry(1, ItemType::BLOB_DATA, 3, 0, "late", field));
  value.resize(64, 0xFF);
  test::write_entry_bytes(device.image, 2, 1, std::span(value).first(32));
  test::write_entry_bytes(device.image, 2, 2, std::span(value).subspan(32));
  // No BLOB_IDX entry exists for "late", so its chunk is reported only as a note.
  EXPECT_EQ(joined(verify(device.image)),
            "note: page 2: state ACTIVE: the page was still being filled\n"
            "note: page 2 entry 0 (key `late`): chunk 0 belongs to no blob index: a blob write "
            "that did not finish\n");
}

// After the rewrite, read_content and the plan list "a" once with value 7, after the other items;
// namespaces and the blob appear with empty values, and nothing is left out.
TEST(Verify, ExportOfADeviceImageHoldsOnlyTheCurrentValue) {
  DeviceImage device;
  device.rewrite_a(7);
  const Content content = read_content(device.image);
  const CsvExport plan = plan_csv_export(device.image, content);
  std::vector<std::string> rows;
  for (const ExportRow& row : plan.rows) rows.push_back(row.key + "=" + row.value);
  EXPECT_EQ(rows,
            (std::vector<std::string>{"cfg=", "s=hello", "blob=", "temperature_max=-2", "a=7"}));
  EXPECT_TRUE(plan.left_out.empty());
}

}  // namespace
}  // namespace kelp
