#include <gtest/gtest.h>

#include <array>
#include <string>

#include "image_bytes.hpp"
#include "kelp/format.hpp"

namespace kelp {
namespace {

using test::from_hex;
using test::to_hex;

std::span<const std::uint8_t> ascii(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, CheckValues) {
  struct Case {
    std::string input;
    std::uint32_t crc;
  };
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
  const Case cases[] = {{0, 0, 0x40}, {0, 125, 0xFE0}, {1, 3, 0x10A0}, {16, 5, 0x100E0}};
  for (const auto& c : cases) EXPECT_EQ(entry_offset(c.page, c.entry), c.offset);
}

TEST(EntryState, ReadsTheBitmapPairOfAnEntry) {
  // Entries 0, 1, 2 written and entry 3 erased: byte 0 is 0b00'10'10'10.
  std::array<std::uint8_t, 32> bitmap{};
  bitmap.fill(0xFF);
  bitmap[0] = 0x2A;
  EXPECT_EQ(entry_state(bitmap, 0), PageFormat::ENTRY_WRITTEN);
  EXPECT_EQ(entry_state(bitmap, 2), PageFormat::ENTRY_WRITTEN);
  EXPECT_EQ(entry_state(bitmap, 3), PageFormat::ENTRY_ERASED);
  EXPECT_EQ(entry_state(bitmap, 4), PageFormat::ENTRY_EMPTY);
  EXPECT_EQ(entry_state(bitmap, 125), PageFormat::ENTRY_EMPTY);
}

TEST(LittleEndian, RoundTripsEveryWidth) {
  std::array<std::uint8_t, 8> bytes{};
  put_u16(bytes, 0, 0x1234);
  put_u32(bytes, 2, 0x89ABCDEF);
  EXPECT_EQ(to_hex(bytes), "34 12 EF CD AB 89 00 00");
  EXPECT_EQ(get_u16(bytes, 0), 0x1234);
  EXPECT_EQ(get_u32(bytes, 2), 0x89ABCDEFu);
  put_u64(bytes, 0, 0x0102030405060708);
  EXPECT_EQ(to_hex(bytes), "08 07 06 05 04 03 02 01");
  EXPECT_EQ(get_u64(bytes, 0), 0x0102030405060708u);
}

}  // namespace
}  // namespace kelp
