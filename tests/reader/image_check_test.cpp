/*
 * Tests check_image, which reports structural faults in a partition image. Images built through
 * MemoryBuilder or kelp_open under many row scenarios must give no finding, whether a version is
 * requested or inferred, and verify_image must agree. Single-byte changes to two fixed fixtures
 * must each give a named finding. The offset helpers follow the layout the tests assume: 4096-byte
 * pages, a bitmap at byte 32, and 32-byte entries from byte 64. reseal recomputes an entry CRC so
 * that a change reaches the structural checks and is not stopped at the CRC.
 */
#include "kelp/image_check.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "builder_fixture.hpp"
#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "image_bytes.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/kelp.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::MemoryBuilder;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // Each finding becomes one line ending in '\n', so an empty list gives "" and expected texts can
  // be compared whole.
  for (const auto& line : lines) text += line + '\n';
  return text;
}

Bytes counting(std::size_t size) {
  Bytes value(size);
  // The byte value i × 13 + 1 wraps modulo 256, for example i = 20 gives 261, which is 5.
  // Neighbouring bytes therefore differ, and a chunk placed at the wrong offset changes the
  // content.
  for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return value;
}

// Byte `byte` of entry `n` of page `page`, and byte `byte` of a page's bitmap.
std::size_t entry_byte(std::size_t page, std::size_t n, std::size_t byte) {
  // For example, entry_byte(1, 50, 7) = 4096 + 64 + 1600 + 7 = 5767.
  return page * 4096 + 64 + 32 * n + byte;
}
std::size_t bitmap_byte(std::size_t page, std::size_t byte) {
  // The bitmap holds two bits per entry, so byte 20 covers entries 80 to 83.
  return page * 4096 + 32 + byte;
}

void quiet(const std::function<void()>& action) {
  // Output the builder prints for rejected rows is captured and thrown away. The capture must
  // start before the action and be collected after it.
  testing::internal::CaptureStdout();
  action();
  testing::internal::GetCapturedStdout();
}

struct Scenario {
  const char* name;
  // The budget is the partition size the rows are built for; the test adds one page on top of it.
  std::int64_t budget;
  std::function<void(MemoryBuilder&)> rows;
};

// Row sequences that exercise page changes, blob chunking and namespaces.
const Scenario SOUND_SCENARIOS[] = {
    {"smallest image", 4096, [](MemoryBuilder&) {}},
    {"no rows", 3 * 4096, [](MemoryBuilder&) {}},
    {"every encoding", 4 * 4096,
     [](MemoryBuilder& b) {
       b.ns("device");
       b.data("u8", "u8", "7");
       b.data("i8", "i8", "-40");
       b.data("u16", "u16", "8080");
       b.data("i16", "i16", "-1200");
       b.data("u32", "u32", "3000000000");
       b.data("i32", "i32", "-2000000");
       b.data("u64", "u64", "18446744073709551615");
       b.data("i64", "i64", "-9223372036854775808");
       b.ns("wifi");
       b.data("name", "string", "kelp sensor 01");
       b.data("empty", "string", "");
       b.data("model", "binary", "KS-100");
       b.data("cal", "hex2bin", "b4fb18ffc0232a7f");
       b.data("psk", "base64", "c2VjcmV0LXBhc3NwaHJhc2U=");
       b.data("nothing", "binary", "");
     }},
    {"data before the first namespace", 3 * 4096,
     [](MemoryBuilder& b) {
       b.data("one", "u8", "1");
       b.data("seven", "u8", "7");
       b.data("s", "string", "x");
       b.ns("a");
       b.ns("a");
       b.data("k", "u8", "1");
     }},
    {"pages filled by primitives", 3 * 4096,
     [](MemoryBuilder& b) {
       // Page 0 has 126 entries, as the unused bitmap bits 252..255 show, so 127 one-entry
       // primitives fill it and put one item on page 1.
       b.primitives(127);
       b.ns("late");
       b.data("k", "u16", "1");
     }},
    {"strings that leave room behind", 3 * 4096,
     [](MemoryBuilder& b) {
       b.primitives(100);
       // 1983 characters plus the zero byte make 1984 bytes, or 62 data entries. With the header
       // that is 63 entries, which cannot fit in the 26 entries that 100 primitives leave on page
       // 0.
       b.data("s", "string", std::string(1983, 'x'));
       b.data("t", "string", std::string(800, 'y'));
       b.primitives(1);
     }},
    {"largest single-page values", 4 * 4096,
     [](MemoryBuilder& b) {
       b.data("s", "string", std::string(1983, 'x'));
       b.bytes("b", "binary", counting(1984));
     }},
    {"blobs at page edges", 8 * 4096,
     [](MemoryBuilder& b) {
       // The sizes sit on and just past 3968 bytes, which is 124 data entries of 32 bytes, and at
       // larger sizes that need more than one chunk.
       for (std::size_t size : {0u, 3968u, 3969u, 4000u, 4001u, 5000u}) {
         b.bytes("blob", "binary", counting(size));
         b.primitives(1);
       }
     }},
    {"blob from the last entry", 4 * 4096,
     [](MemoryBuilder& b) {
       // After 125 primitives only entry 125 of page 0 is free when the blob is written.
       b.primitives(125);
       b.bytes("late", "binary", counting(100));
       b.primitives(123);
       b.bytes("edge", "binary", counting(40));
     }},
    {"rows that fail leave a sound image", 3 * 4096,
     [](MemoryBuilder& b) {
       b.primitives(126);
       // Each rejected row must leave nothing behind. Only the InputError rows are silenced, and
       // the later string must still be written soundly.
       quiet([&] { EXPECT_THROW(b.data("k", "blob", "x"), InputError); });
       EXPECT_THROW(b.data("k", "u8", "256"), std::out_of_range);
       quiet([&] { EXPECT_THROW(b.data("k", "string", std::string(1985, 'x')), InputError); });
       b.data("after", "string", "ok");
     }},
    {"255 namespaces", 6 * 4096,
     [](MemoryBuilder& b) {
       for (int i = 0; i < 255; ++i) {
         // The same namespace name is declared 255 times, each time followed by an item.
         b.ns("n");
         b.data("k", "u8", "1");
       }
     }},
};

TEST(ImageCheck, ImagesBuiltThroughTheCallInterfacePass) {
  for (const std::uint8_t version : {VERSION1, VERSION2}) {
    for (const auto& scenario : SOUND_SCENARIOS) {
      SCOPED_TRACE(std::string(scenario.name) + (version == VERSION1 ? " v1" : " v2"));
      // Blobs over 1984 bytes exist only in version 2.
      if (version == VERSION1 && std::string_view(scenario.name).starts_with("blob")) {
        // The prefix test skips both blob scenarios for version 1.
        continue;
      }
      MemoryBuilder b(static_cast<FormatVersion>(version),
                      static_cast<std::uint64_t>(scenario.budget) + 4096);
      scenario.rows(b);
      const Bytes& image = b.close();
      EXPECT_EQ(joined(check_image(image, version)), "");
      // The image is checked once with the version given and once with the version taken from the
      // image itself.
      EXPECT_EQ(joined(check_image(image)), "");
      // Nor is there a finding when the image is read as one back from a device.
      EXPECT_TRUE(verify_image(image).empty());
    }
  }
}

TEST(ImageCheck, EncryptedImagePassesOnlyOnceDecrypted) {
  Bytes key_bytes(64);
  // The 64-byte key holds the bytes 0 to 63. kelp_open receives the same bytes as a string_view
  // and, with the encryption flag set, encrypts the image.
  for (std::size_t i = 0; i < key_bytes.size(); ++i) key_bytes[i] = static_cast<std::uint8_t>(i);
  const EncryptionKey key = EncryptionKey::from_bytes(key_bytes);
  Bytes image;
  auto builder = kelp_open(
      image, 3 * 4096, VERSION2, true,
      std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size()));
  write_entry(*builder, "ns", "namespace", {}, {});
  write_entry(*builder, "blob", "data", "binary", Value::bytes(counting(4500)));
  kelp_close(*builder);

  // Encrypted pages do not read as structure, so the check reports findings until decrypt_image
  // rewrites the image in place.
  EXPECT_FALSE(check_image(image).empty());
  decrypt_image(image, key);
  EXPECT_EQ(joined(check_image(image, VERSION2)), "");
}

// Version 2: page 0 holds a namespace, a u8, a string and chunk 0 of a
// 5000-byte blob; page 1 chunk 1, the index entry and an i16 with a
// 15-byte key; 4 pages.
Bytes version2_fixture() {
  MemoryBuilder b(FormatVersion::v2, 4 * 4096);
  b.ns("cfg");
  b.data("a", "u8", "5");
  b.data("s", "string", "hello");
  b.bytes("blob", "binary", counting(5000));
  b.data("temperature_max", "i16", "-2");
  return b.close();
}

// Version 1: a namespace, a 3-byte BLOB and a u32; 3 pages.
Bytes version1_fixture() {
  MemoryBuilder b(FormatVersion::v1, 3 * 4096);
  b.ns("cfg");
  b.data("b", "binary", "xyz");
  b.data("n", "u32", "70000");
  return b.close();
}

// Recomputes the entry CRC of the entry holding `offset`, so that only the
// structural check can see the change.
void reseal(Bytes& image, std::size_t offset) {
  // Entries start at byte 64 of a 4096-byte page, and both are multiples of 32, so rounding down
  // to 32 finds the entry's start. For example, byte 130 maps to entry start 128.
  const std::size_t start = offset - offset % 32;
  const auto entry = std::span(image).subspan(start, 32);
  put_u32(entry, ENTRY_CRC_OFFSET, entry_crc(entry));
}

TEST(ImageCheck, FixturesPass) {
  EXPECT_EQ(joined(check_image(version2_fixture(), VERSION2)), "");
  EXPECT_EQ(joined(check_image(version1_fixture(), VERSION1)), "");
}

TEST(ImageCheck, SingleByteCorruptionsAreReported) {
  struct Case {
    const char* name;
    std::uint8_t version;
    std::size_t offset;
    std::uint8_t value;
    // Without a reseal, the entry CRC itself may be the fault that is reported.
    bool reseal;  // recompute the entry CRC after the change
    const char* expected;
  };
  // In version2_fixture, chunk 0 fills page 0 entries 4..125. The remaining 1128 bytes take page 1
  // entries 0..36, which is 35 full entries plus 8 bytes in entry 36. The index is entry 37 and
  // the i16 is entry 38. The total size 5000 is 0x1388, so setting its low byte to 0x89 gives
  // 5001.
  const Case cases[] = {
      {"header CRC", VERSION2, 28, 0x00, false, "page 0: header CRC"},
      {"state word ACTIVE", VERSION2, 4096, 0xFE, false, "page 1: state word 0xFFFFFFFE"},
      {"sequence number", VERSION2, 4096 + 4, 0x05, false, "page 1: sequence number 5"},
      {"version byte of one page", VERSION2, 2 * 4096 + 8, 0xFF, false,
       "page 2: version byte 0xFF differs"},
      {"reserved header byte", VERSION2, 12, 0x00, false, "page 0: reserved header bytes"},
      {"bitmap pair of an empty entry", VERSION2, bitmap_byte(1, 20), 0xFE, false,
       "page 1: bitmap pair of entry 80 is 2"},
      {"bitmap pair of a written entry", VERSION2, bitmap_byte(0, 0), 0xEE, false,
       "page 0: bitmap pair of entry 2 is 2"},
      {"bitmap unused bits", VERSION2, bitmap_byte(2, 31), 0x7F, false, "bits 252..255"},
      {"unwritten entry", VERSION2, entry_byte(1, 50, 7), 0x00, false,
       "page 1 entry 50: entry not marked written"},
      {"entry CRC", VERSION2, entry_byte(0, 1, 8), 'b', false,
       "page 0 entry 1 (key `b`): entry CRC"},
      {"data CRC", VERSION2, entry_byte(0, 3, 0), 'j', false, "page 0 entry 2 (key `s`): data CRC"},
      {"fill after string data", VERSION2, entry_byte(0, 3, 6), 0x00, false,
       "bytes after the data"},
      {"fill after chunk data", VERSION2, entry_byte(1, 36, 31), 0x00, false,
       "page 1 entry 0 (key `blob`): bytes after the data"},
      {"reserved page", VERSION2, 3 * 4096 + 100, 0x00, false, "page 3 (reserved)"},
      {"string span", VERSION2, entry_byte(0, 2, 2), 3, true, "span 3 does not suit data size 6"},
      {"span beyond the written entries", VERSION2, entry_byte(1, 38, 2), 2, true,
       "page 1 entry 38: span 2 does not fit the 39 written entries"},
      {"span 0", VERSION2, entry_byte(0, 1, 2), 0, true, "page 0 entry 1: span 0"},
      {"unknown type", VERSION2, entry_byte(0, 1, 1), 0x03, true, "unknown type code 0x03"},
      {"string reserved bytes", VERSION2, entry_byte(0, 2, 26), 0x00, true,
       "reserved bytes 26..27"},
      {"primitive unused data", VERSION2, entry_byte(0, 1, 25), 0x00, true,
       "data bytes after the 1-byte value"},
      {"primitive chunk index", VERSION2, entry_byte(0, 1, 3), 0x00, true, "not CHUNK_ANY"},
      {"key byte after the zero", VERSION2, entry_byte(0, 1, 20), 'x', true,
       "after the key's terminating zero"},
      {"key of 16 bytes", VERSION2, entry_byte(1, 38, 23), 'x', false, "16 non-zero bytes"},
      {"chunk count", VERSION2, entry_byte(1, 37, 28), 3, true, "chunk count 3, but 2"},
      {"total size", VERSION2, entry_byte(1, 37, 24), 0x89, true,
       "total size 5001, but its chunks hold 5000"},
      {"chunk start", VERSION2, entry_byte(1, 37, 29), 1, true, "chunk start 1"},
      {"blob index reserved bytes", VERSION2, entry_byte(1, 37, 31), 0x00, true,
       "reserved bytes 30..31"},
      {"chunk index", VERSION2, entry_byte(1, 0, 3), 2, true, "chunk 2 does not follow chunk 1"},
      {"chunk of another key", VERSION2, entry_byte(1, 0, 8), 'c', true, "does not follow chunk 0"},
      {"index of another namespace", VERSION2, entry_byte(1, 37, 0), 0, true,
       "blob index does not follow chunks"},
      {"namespace index beyond the declared", VERSION2, entry_byte(1, 38, 0), 2, true,
       "namespace index 2, but only 1"},
      {"namespace entry value", VERSION2, entry_byte(0, 0, 24), 2, true,
       "namespace index 1, but only 0"},
      {"BLOB in version 2", VERSION2, entry_byte(0, 2, 1), 0x41, true,
       "single-page BLOB item in a version-2 image"},
      {"string without its zero byte", VERSION1, entry_byte(0, 1, 1), 0x21, true,
       "string value does not end in a zero byte"},
      {"chunk in version 1", VERSION1, entry_byte(0, 1, 1), 0x42, true,
       "chunked blob item in a version-1 image"},
      {"BLOB data CRC", VERSION1, entry_byte(0, 1, 28), 0x00, true, "data CRC"},
      {"version-1 item namespace 0", VERSION1, entry_byte(0, 3, 0), 0, true,
       "item in namespace 0 after namespaces are in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = c.version == VERSION2 ? version2_fixture() : version1_fixture();
    // A case that wrote the byte already stored would test nothing, so it is rejected up front.
    ASSERT_NE(image.at(c.offset), c.value) << "the case changes nothing";
    image[c.offset] = c.value;
    if (c.reseal) reseal(image, c.offset);
    const std::string report = joined(check_image(image, c.version));
    // Only a fragment of the report is matched, so each expected text needs to be just distinctive
    // enough.
    EXPECT_NE(report.find(c.expected), std::string::npos) << report;
  }
}

TEST(ImageCheck, LengthMustBeWholePages) {
  const Bytes image = version1_fixture();
  for (const std::size_t length : {std::size_t{0}, std::size_t{4095}, image.size() + 1}) {
    Bytes cut = image;
    // Growing an image pads it with 0xFF. Lengths of 0, 4095 and one byte past the image are each
    // rejected by length alone, before any page is read.
    cut.resize(length, 0xFF);
    EXPECT_EQ(joined(check_image(cut)),
              "image: length " + std::to_string(length) + " is not a non-zero multiple of 4096\n");
  }
  EXPECT_NE(joined(check_image(Bytes(4096, 0xFF))).find("one page only"), std::string::npos);
}

TEST(ImageCheck, VersionMustMatchTheRequestedOne) {
  // A requested version is taken as the image's version. Page 0 of the version-1 fixture holds
  // 0xFF while 0xFE is asked for, and its BLOB item is then foreign to version 2.
  const std::string report = joined(check_image(version1_fixture(), VERSION2));
  EXPECT_NE(report.find("page 0: version byte 0xFF differs from the image's 0xFE"),
            std::string::npos);
  EXPECT_NE(report.find("single-page BLOB item in a version-2 image"), std::string::npos);
  EXPECT_NE(joined(check_image(version1_fixture(), 0x01)).find("requested version byte 0x01"),
            std::string::npos);
}

// A writer whose page-full test is one entry too eager leaves page 0's last
// entry free and puts the next primitive on page 1.
TEST(ImageCheck, ItemMovedToTheNextPageWhileRoomIsLeftIsReported) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.primitives(127);
  Bytes image = b.close();
  // Entry 125 of page 0 is blanked, so that page has one free entry although the 127th primitive
  // went to page 1.
  std::fill_n(image.begin() + entry_byte(0, 125, 0), 32, 0xFF);
  image[bitmap_byte(0, 31)] = 0xFE;  // pair of entry 125 back to empty
  EXPECT_EQ(joined(check_image(image)),
            "page 1 entry 0 (key `n`): starts a new page although page 0 had room for it "
            "(1 entries free)\n");
}

TEST(ImageCheck, UnclosedBlobIsReported) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.bytes("blob", "binary", counting(100));
  Bytes image = b.close();
  // Drop the index entry at entry 5 of page 0 (chunk: header and 4 data entries).
  std::fill_n(image.begin() + entry_byte(0, 5, 0), 32, 0xFF);
  image[bitmap_byte(0, 1)] = 0xFE;  // pair of entry 5 back to empty
  EXPECT_EQ(joined(check_image(image)),
            "page 0 entry 0 (key `blob`): blob chunks 0..0 are not closed by an index entry\n");
}

}  // namespace
}  // namespace kelp
