/*
 * Checks the format helpers with fixed values: crc32 check values, entry_offset's page and entry
 * arithmetic, entry_state's reading of two bits per entry from a bitmap, and the little-endian put
 * and get functions. It also checks that has_keys_file_form accepts the exact output of
 * keys_file_bytes and rejects every near miss. The tests share no state.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "format/crc32.hpp"
#include "format/entries.hpp"
#include "format/keys_file_form.hpp"
#include "format/little_endian.hpp"
#include "image_bytes.hpp"
#include "kelp/format.hpp"
#include "kelp/keys_file.hpp"

namespace kelp {
namespace {

using test::from_hex;
using test::to_hex;

// Views the string's bytes as a uint8 span without a copy; the span is valid only while the string
// lives.
std::span<const std::uint8_t> ascii(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, CheckValues) {
  struct Case {
    std::string input;
    std::uint32_t crc;
  };
  // The empty input and ten zero bytes give the same value, so zero bytes leave this CRC
  // unchanged.
  const Case cases[] = {
      {"", 0xFFFFFFFF},
      {"abc", 0x359A672F},
      {"123456789", 0xD202D277},
      {std::string(10, '\0'), 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(crc32(ascii(c.input)), c.crc) << '"' << c.input << '"';
}

TEST(EntryOffset, IsTheEntrysBytePositionInThePartition) {
  struct Case {
    std::uint64_t page;
    std::size_t entry;
    std::uint64_t offset;
  };
  // Page 0, entry 125 lies at 0xFE0, and 0xFE0 − 0x40 = 4000 = 125 × 32. Entries are therefore 32
  // bytes from 0x40, and pages are 0x1000 apart. Page 1, entry 3 gives 0x1000 + 0x40 + 0x60 =
  // 0x10A0.
  const Case cases[] = {{0, 0, 0x40}, {0, 125, 0xFE0}, {1, 3, 0x10A0}, {16, 5, 0x100E0}};
  for (const auto& c : cases) EXPECT_EQ(entry_offset(c.page, c.entry), c.offset);
}

TEST(EntryState, ReadsTheBitmapPairOfAnEntry) {
  // Entries 0, 1, 2 written and entry 3 erased: byte 0 is 0b00'10'10'10.
  std::array<std::uint8_t, 32> bitmap{};
  // Bits left at 1 mark entries as empty. Entry n takes the pair at bits 2n and 2n+1 of byte n/4,
  // with the low bits holding entry 0, so pair 10 is written and pair 00 is erased.
  bitmap.fill(0xFF);
  bitmap[0] = 0x2A;
  EXPECT_EQ(entry_state(bitmap, 0), ENTRY_WRITTEN);
  EXPECT_EQ(entry_state(bitmap, 2), ENTRY_WRITTEN);
  EXPECT_EQ(entry_state(bitmap, 3), ENTRY_ERASED);
  EXPECT_EQ(entry_state(bitmap, 4), ENTRY_EMPTY);
  EXPECT_EQ(entry_state(bitmap, 125), ENTRY_EMPTY);
}

TEST(LittleEndian, RoundTripsEveryWidth) {
  std::array<std::uint8_t, 8> bytes{};
  // The u32 is written at offset 2, right after the u16, and each value's low byte comes first;
  // the later put_u64 overwrites all eight bytes.
  put_u16(bytes, 0, 0x1234);
  put_u32(bytes, 2, 0x89ABCDEF);
  EXPECT_EQ(to_hex(bytes), "34 12 EF CD AB 89 00 00");
  EXPECT_EQ(get_u16(bytes, 0), 0x1234);
  EXPECT_EQ(get_u32(bytes, 2), 0x89ABCDEFu);
  put_u64(bytes, 0, 0x0102030405060708);
  EXPECT_EQ(to_hex(bytes), "08 07 06 05 04 03 02 01");
  EXPECT_EQ(get_u64(bytes, 0), 0x0102030405060708u);
}

// The form by which outputs recognise a keys file they must not replace: the
// writer's own bytes have it; any byte out of place, or another length, not.
TEST(KeysFileForm, TellsAKeysFileFromOtherBytes) {
  std::vector<std::uint8_t> key(KEYS_FILE_KEY_SIZE);
  // A fixed key whose bytes are not all equal, so a flipped bit in a key byte is a real change.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const std::vector<std::uint8_t> keys = keys_file_bytes(EncryptionKey::from_bytes(key));
  EXPECT_TRUE(has_keys_file_form(keys));
  // Flips only the lowest bit of one byte, the smallest change at that position.
  const auto changed = [&](std::size_t at) {
    std::vector<std::uint8_t> bytes = keys;
    bytes[at] ^= 0x01;
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> longer = keys;
  longer.push_back(0xFF);
  // One case per region of the file: key, CRC, both ends of the fill, the length off by one either
  // way, and a file of all 0xFF.
  const Case cases[] = {
      {"a key byte changed", changed(3)},
      {"the CRC changed", changed(KEYS_FILE_CRC_OFFSET + 3)},
      {"the first fill byte changed", changed(KEYS_FILE_FILL_OFFSET)},
      {"the last fill byte changed", changed(KEYS_FILE_SIZE - 1)},
      {"one byte short", std::vector<std::uint8_t>(keys.begin(), keys.end() - 1)},
      {"one byte more", longer},
      {"all 0xFF", std::vector<std::uint8_t>(KEYS_FILE_SIZE, 0xFF)},
  };
  for (const Case& c : cases) EXPECT_FALSE(has_keys_file_form(c.bytes)) << c.what;
}

}  // namespace
}  // namespace kelp
