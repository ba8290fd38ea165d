#include "kelp/reader_written_entries.hpp"

#include <algorithm>

#include "format/crc32.hpp"
#include "format/entries.hpp"
#include "format/little_endian.hpp"
#include "kelp/format.hpp"

namespace kelp {

namespace {

using Bytes = std::span<const std::uint8_t>;

Bytes entry_bytes(Bytes page, std::size_t entry) {
  return page.subspan(FIRST_ENTRY_OFFSET + entry * SINGLE_ENTRY_SIZE, SINGLE_ENTRY_SIZE);
}

std::string key_of(Bytes head) {
  const auto field = head.subspan(ENTRY_KEY_OFFSET, ENTRY_KEY_SIZE);
  const auto end = std::find(field.begin(), field.end(), 0);
  return {field.begin(), end};
}

bool is_varlen(ItemType type) {
  return type == ItemType::SZ || type == ItemType::BLOB || type == ItemType::BLOB_DATA;
}

// The verdict on the item whose header entry is `entry`.
struct Verdict {
  const char* problem = "";  // empty when the item verifies
  bool header_good = false;  // the entry CRC matches, so the key is readable
  std::size_t span = 1;      // entries judged together; 1 until the span is trusted
};

Verdict judge_item(Bytes page, std::size_t entry) {
  const Bytes head = entry_bytes(page, entry);
  if (get_u32(head, ENTRY_CRC_OFFSET) != entry_crc(head)) {
    return {"entry CRC does not match", false, 1};
  }
  const std::uint8_t code = head[ENTRY_TYPE_OFFSET];
  if (!is_known_type(code)) return {"unknown type code", true, 1};
  const std::size_t span = head[ENTRY_SPAN_OFFSET];
  if (span == 0 || entry + span > MAX_ENTRIES) return {"span runs off the page", true, 1};
  const auto type = static_cast<ItemType>(code);
  if (!is_varlen(type)) return {span == 1 ? "" : "span does not suit the type", true, span};
  const std::size_t size = get_u16(head, VARLEN_SIZE_OFFSET);
  if (span != 1 + data_entries_for(size)) return {"span does not suit the data size", true, span};
  const Bytes data = page.subspan(FIRST_ENTRY_OFFSET + (entry + 1) * SINGLE_ENTRY_SIZE, size);
  if (get_u32(head, VARLEN_CRC_OFFSET) != crc32(data)) {
    return {"data CRC does not match", true, span};
  }
  return {"", true, span};
}

// Calls `each(entry, verdict, written entries it covers)` for every item
// marked written in a page; stops when `each` returns false.
template <typename Each>
bool for_each_written_item(Bytes page, const Each& each) {
  const Bytes bitmap = page.subspan(BITMAPARRAY_OFFSET, BITMAPARRAY_SIZE_IN_BYTES);
  const auto written = [&](std::size_t e) { return entry_state(bitmap, e) == ENTRY_WRITTEN; };
  for (std::size_t e = 0; e < MAX_ENTRIES;) {
    if (!written(e)) {
      ++e;
      continue;
    }
    const Verdict verdict = judge_item(page, e);
    std::size_t covered = 0;
    for (std::size_t n = e; n < e + verdict.span; ++n) covered += written(n) ? 1 : 0;
    if (!each(e, verdict, covered)) return false;
    e += verdict.span;
  }
  return true;
}

void check_page(Bytes page, std::size_t p, WrittenEntries& result) {
  const Bytes bitmap = page.subspan(BITMAPARRAY_OFFSET, BITMAPARRAY_SIZE_IN_BYTES);
  for_each_written_item(page, [&](std::size_t e, const Verdict& verdict, std::size_t) {
    const bool verifies = *verdict.problem == '\0';
    std::optional<std::string> key;
    if (verdict.header_good) key = key_of(entry_bytes(page, e));
    for (std::size_t n = e; n < e + verdict.span; ++n) {
      if (entry_state(bitmap, n) != ENTRY_WRITTEN) continue;
      result.entries.push_back({p, n, entry_offset(p, n), verifies, key, verdict.problem});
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
  for (std::size_t p = 0; p < pages && !sample.some_verify; ++p) {
    for_each_written_item(image.subspan(p * PAGE_SIZE, PAGE_SIZE),
                          [&](std::size_t, const Verdict& verdict, std::size_t covered) {
                            sample.some_verify = *verdict.problem == '\0';
                            if (!sample.some_verify) sample.failed += covered;
                            return !sample.some_verify;
                          });
  }
  return sample;
}

}  // namespace kelp
