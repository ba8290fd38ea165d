/*
 * Tests judge_item, which judges one item head on a page under SpanFit::exact and
 * SpanFit::holds_data. page_with builds a blank page holding one crafted head, a string by
 * default, at a chosen entry, with its data behind it. before_seal changes the head before its
 * entry CRC is computed, which keeps the CRC valid. after_seal changes the finished page, which
 * can break the CRC. Each table case records the first problem under both span rules, plus the
 * span and stored value the exact verdict reports.
 */
#include "reader/item_verdict.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crafted_images.hpp"
#include "format/crc32.hpp"
#include "format/little_endian.hpp"

namespace kelp {
namespace {

using test::crafted::Bytes;

// A page whose entry `at` heads an item of `type` with `data` behind it,
// its span just fitting; `tamper` changes the header entry before it is
// sealed, or the page after.
struct CraftedItem {
  ItemType type = ItemType::SZ;
  // Six bytes: "hello" and its terminating zero, as a stored string keeps it.
  std::string data = std::string("hello", 6);
  std::size_t at = 0;
  std::function<void(Bytes& head)> before_seal = [](Bytes&) {};
  std::function<void(Bytes& page)> after_seal = [](Bytes&) {};
};

Bytes page_with(const CraftedItem& item) {
  Bytes page(PAGE_SIZE, 0xFF);
  Bytes head = test::crafted::head(item.type, CHUNK_ANY, "k");
  const std::span data(reinterpret_cast<const std::uint8_t*>(item.data.data()), item.data.size());
  if (item.type == ItemType::SZ) {
    // For example, 6 bytes give 1 + (6 + 31) / 32 = 2 entries, the header and one data entry.
    head[ENTRY_SPAN_OFFSET] = static_cast<std::uint8_t>(1 + (data.size() + 31) / 32);
    put_u16(head, VARLEN_SIZE_OFFSET, static_cast<std::uint16_t>(data.size()));
    put_u32(head, VARLEN_CRC_OFFSET, crc32(data));
    // An item at the page's last entry has its data nowhere: the page ends.
    const std::size_t room = (MAX_ENTRIES - 1 - item.at) * SINGLE_ENTRY_SIZE;
    const auto placed = data.first(std::min(data.size(), room));
    std::copy(placed.begin(), placed.end(),
              page.begin() + static_cast<std::ptrdiff_t>(entry_offset(0, item.at + 1)));
  }
  // Changes made here are covered by the CRC that seal computes next, so only the intended check
  // can fail.
  item.before_seal(head);
  test::crafted::seal(head);
  std::copy(head.begin(), head.end(),
            page.begin() + static_cast<std::ptrdiff_t>(entry_offset(0, item.at)));
  item.after_seal(page);
  return page;
}

TEST(JudgeItem, FirstFailingCheckUnderEachSpanFit) {
  const auto span = [](std::uint8_t value) {
    return [value](Bytes& head) { head[ENTRY_SPAN_OFFSET] = value; };
  };
  struct Case {
    const char* name;
    CraftedItem item;
    bool data_marked;
    ItemProblem exact;       // under SpanFit::exact
    ItemProblem holds_data;  // under SpanFit::holds_data
    // This holds the type code for the unknown-type case and the span for the span cases. A value
    // of 0 means it is not compared.
    std::uint32_t stored;    // of the exact verdict
    // When the header itself fails, only that one entry is covered.
    std::size_t covered;     // entries the exact verdict covers
  };
  const Case cases[] = {
      {"sound string", {}, true, ItemProblem::none, ItemProblem::none, 0, 2},
      {"sound u8", {.type = ItemType::U8}, true, ItemProblem::none, ItemProblem::none, 0, 1},
      {"entry CRC",
       {.after_seal = [](Bytes& page) { page[entry_offset(0, 0) + ENTRY_KEY_OFFSET] ^= 1; }},
       true,
       ItemProblem::entry_crc,
       ItemProblem::entry_crc,
       0,
       1},
      {"unknown type",
       {.before_seal = [](Bytes& head) { head[ENTRY_TYPE_OFFSET] = 0x33; }},
       true,
       ItemProblem::unknown_type,
       ItemProblem::unknown_type,
       0x33,
       1},
      {"span 0",
       {.before_seal = span(0)},
       true,
       ItemProblem::span_off_page,
       ItemProblem::span_off_page,
       0,
       1},
      {"span past entry 125",
       {.at = 125},
       true,
       ItemProblem::span_off_page,
       ItemProblem::span_off_page,
       2,
       1},
      {"data entries unmarked",
       {},
       false,
       ItemProblem::span_not_written,
       ItemProblem::span_not_written,
       2,
       1},
      {"u8 of span 2",
       {.type = ItemType::U8, .before_seal = span(2)},
       true,
       ItemProblem::span_unfit_type,
       ItemProblem::none,
       2,
       2},
      {"string of a span too long",
       {.before_seal = span(3)},
       true,
       ItemProblem::span_unfit_size,
       ItemProblem::none,
       3,
       3},
      {"string of a span too short",
       {.data = std::string(40, 'x'), .before_seal = span(2)},
       true,
       ItemProblem::span_unfit_size,
       ItemProblem::data_cut,
       2,
       2},
      {"data CRC",
       {.after_seal = [](Bytes& page) { page[entry_offset(0, 1)] ^= 1; }},
       true,
       ItemProblem::data_crc,
       ItemProblem::data_crc,
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes page = page_with(c.item);
    const ItemVerdict exact = judge_item(page, c.item.at, SpanFit::exact, c.data_marked);
    EXPECT_EQ(exact.problem, c.exact);
    EXPECT_EQ(exact.span, c.covered);
    // Only cases that set a stored value compare it, so 0 means "not checked".
    if (c.stored != 0) {
      EXPECT_EQ(exact.stored, c.stored);
    }
    // Only a failed entry CRC makes the header not good. Every later problem is found behind a
    // sound header.
    EXPECT_EQ(exact.header_good(), c.exact != ItemProblem::entry_crc);
    // The looser rule accepts a span longer than the type or data needs. It reports data_cut when
    // the span is too short for the size, as with the 40-byte string in 2 entries where 3 are
    // needed.
    EXPECT_EQ(judge_item(page, c.item.at, SpanFit::holds_data, c.data_marked).problem,
              c.holds_data);
  }
}

}  // namespace
}  // namespace kelp
