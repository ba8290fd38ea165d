/*
 * Lists each entry marked written in an image with the verdict of the item covering it, and
 * separately samples whether any item verifies. Both walk pages through for_each_written_item,
 * which judges the item at each written entry with exact span fit and jumps over its span.
 * check_written_entries records a row per written entry plus counts; sample_written_entries stops
 * at the first item that verifies. Bytes past the last whole page are not read.
 */
#include "kelp/reader_written_entries.hpp"

#include <algorithm>

#include "format/entries.hpp"
#include "kelp/format.hpp"
#include "reader/item_verdict.hpp"
#include "reader/page_walk.hpp"

namespace kelp {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::string key_of(Bytes head) {
  // The key runs up to the first zero byte, or fills the whole field when it has none.
  const auto field = head.subspan(ENTRY_KEY_OFFSET, ENTRY_KEY_SIZE);
  const auto end = std::find(field.begin(), field.end(), 0);
  return {field.begin(), end};
}

const char* problem_text(ItemProblem problem) {
  switch (problem) {
    case ItemProblem::none:
      return "";
    case ItemProblem::entry_crc:
      return "entry CRC does not match";
    case ItemProblem::unknown_type:
      return "unknown type code";
    case ItemProblem::span_off_page:
      return "span runs off the page";
    case ItemProblem::span_not_written:
      return "data entries not marked written";
    case ItemProblem::span_unfit_type:
      return "span does not suit the type";
    case ItemProblem::span_unfit_size:
    // A data cut shares the wording of a span unfit for the data size.
    case ItemProblem::data_cut:
      return "span does not suit the data size";
    case ItemProblem::data_crc:
      return "data CRC does not match";
  }
  return "";
}

// Calls `each(entry, verdict, written entries it covers)` for every item
// marked written in a page; stops when `each` returns false.
template <typename Each>
bool for_each_written_item(Bytes page, const Each& each) {
  const Bytes bitmap = page.subspan(BITMAPARRAY_OFFSET, BITMAPARRAY_SIZE_IN_BYTES);
  const auto written = [&](std::size_t e) { return entry_state(bitmap, e) == ENTRY_WRITTEN; };
  for (std::size_t e = 0; e < MAX_ENTRIES;) {
    // Entries not marked written are passed one at a time; a written one starts an item.
    if (!written(e)) {
      ++e;
      continue;
    }
    const ItemVerdict verdict = judge_item(page, e, SpanFit::exact);
    std::size_t covered = 0;
    // Only written entries inside the span are counted, so covered can be less than the span.
    for (std::size_t n = e; n < e + verdict.span; ++n) covered += written(n) ? 1 : 0;
    if (!each(e, verdict, covered)) return false;
    // Jumping by the judged span keeps an item's data entries from being judged as items of their
    // own.
    e += verdict.span;
  }
  return true;
}

void check_page(Bytes page, std::size_t p, WrittenEntries& result) {
  const Bytes bitmap = page.subspan(BITMAPARRAY_OFFSET, BITMAPARRAY_SIZE_IN_BYTES);
  for_each_written_item(page, [&](std::size_t e, const ItemVerdict& verdict, std::size_t) {
    const bool verifies = verdict.verifies();
    std::optional<std::string> key;
    // The key is read only from a header that judge_item found good, otherwise it stays empty.
    if (verdict.header_good()) key = key_of(entry_bytes(page, e));
    // Each written entry of the span gets its own row carrying the item's verdict, so a failing
    // item adds all its written entries to failed.
    for (std::size_t n = e; n < e + verdict.span; ++n) {
      if (entry_state(bitmap, n) != ENTRY_WRITTEN) continue;
      result.entries.push_back(
          {p, n, entry_offset(p, n), verifies, key, problem_text(verdict.problem)});
      ++(verifies ? result.verified : result.failed);
    }
    return true;
  });
}

}  // namespace

WrittenEntries check_written_entries(std::span<const std::uint8_t> image) {
  WrittenEntries result;
  const std::size_t pages = image.size() / PAGE_SIZE;
  for (std::size_t p = 0; p < pages; ++p) {
    check_page(image.subspan(p * PAGE_SIZE, PAGE_SIZE), p, result);
  }
  return result;
}

WrittenSample sample_written_entries(std::span<const std::uint8_t> image) {
  WrittenSample sample;
  const std::size_t pages = image.size() / PAGE_SIZE;
  // Stops at the first item that verifies, both through the callback's false and the outer loop's
  // test. E.g. failing items covering 2 and 3 written entries, then one that verifies, give failed
  // 5.
  for (std::size_t p = 0; p < pages && !sample.some_verify; ++p) {
    for_each_written_item(image.subspan(p * PAGE_SIZE, PAGE_SIZE),
                          [&](std::size_t, const ItemVerdict& verdict, std::size_t covered) {
                            sample.some_verify = verdict.verifies();
                            if (!sample.some_verify) sample.failed += covered;
                            return !sample.some_verify;
                          });
  }
  return sample;
}

}  // namespace kelp
