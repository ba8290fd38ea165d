/*
 * Checks that hex_number adds the 0x prefix, uses the chosen letter case and pads with zeros to a
 * width, and that hex_bytes writes two digits per byte in order, against fixed expected strings.
 */
#include "text/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelp {
namespace {

TEST(HexNumber, PrefixCaseAndWidth) {
  struct Case {
    std::uint64_t value;
    HexCase letters;
    std::size_t width;
    std::string text;
  };
  // A width only adds leading zeros: the nine digits of 0x123456789 all stay under width 8, and
  // width 0 still writes one digit for 0.
  const Case cases[] = {
      {0, HexCase::upper, 0, "0x0"},
      {0x9000, HexCase::upper, 0, "0x9000"},
      {0xBEEF, HexCase::lower, 0, "0xbeef"},
      {0xBEEF, HexCase::lower, 8, "0x0000beef"},
      {0xFFFFFFFC, HexCase::upper, 8, "0xFFFFFFFC"},
      {0x123456789, HexCase::upper, 8, "0x123456789"},  // a width is a minimum
      {UINT64_MAX, HexCase::lower, 0, "0xffffffffffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_number(c.value, c.letters, c.width), c.text);
}

TEST(HexBytes, TwoDigitsPerByteInOrder) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(hex_bytes(bytes), "000fa0ff");
  EXPECT_EQ(hex_bytes(bytes, HexCase::upper), "000FA0FF");
  // An empty byte list gives an empty string, with no prefix.
  EXPECT_EQ(hex_bytes({}), "");
}

}  // namespace
}  // namespace kelp
