#include <gtest/gtest.h>

#include <string>

#include "image_bytes.hpp"
#include "kelp/page.hpp"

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

TEST(PageHeader, WorkedExamples) {
  struct Case {
    std::uint32_t page_num;
    std::uint8_t version;
    std::string header;
  };
  const Case cases[] = {
      {0, Page::VERSION2,
       "FE FF FF FF 00 00 00 00 FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "84 2D BA B9"},
      {0, Page::VERSION1,
       "FE FF FF FF 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "C2 16 DD DC"},
      {1, Page::VERSION2,
       "FE FF FF FF 01 00 00 00 FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "A3 48 9F 38"},
  };
  for (const auto& c : cases) {
    const Page page(c.page_num, c.version);
    EXPECT_EQ(to_hex(std::span(page.page_buf).first(32)), to_hex(from_hex(c.header)));
    EXPECT_EQ(page.entry_num, 0u);
    EXPECT_EQ(to_hex(std::span(page.page_buf).subspan(32)), to_hex(test::repeat(0xFF, 4064)));
  }
}

TEST(PageHeader, FullStateKeepsTheHeaderCrc) {
  Page page(0, Page::VERSION2);
  page.set_state(Page::FULL);
  EXPECT_EQ(to_hex(std::span(page.page_buf).first(9)), "FC FF FF FF 00 00 00 00 FE");
  EXPECT_EQ(to_hex(std::span(page.page_buf).subspan(28, 4)), "84 2D BA B9");
}

TEST(ReservedPage, IsAllFfAndHasNoHeader) {
  const Page page(7, Page::VERSION2, true);
  EXPECT_EQ(to_hex(page.page_buf), to_hex(test::repeat(0xFF, 4096)));
  EXPECT_TRUE(page.is_reserved());
}

}  // namespace
}  // namespace kelp
