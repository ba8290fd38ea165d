/*
 * Builds DumpIndex, which tells for an item's place (page, entry) which namespace it declares and
 * how its record stands, using one forward-only cursor per content list. Lists already in place
 * order are read directly; otherwise the constructor sorts a permutation of their positions once.
 * Also reads the format version from the first started page header.
 */
#include "reader/dump_support.hpp"
#include "format/little_endian.hpp"

#include <algorithm>
#include <numeric>

namespace kelp {

namespace {

// True when the list is ordered by (page, entry); an empty or one-element list counts as ordered.
template <typename List>
bool in_place_order(const List& list) {
  return std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return std::pair(a.page, a.entry) < std::pair(b.page, b.entry);
  });
}

// Positions 0..n-1 sorted by the place of what they name; the content lists
// things in write order, which is image order unless pages were reused.
template <typename List>
std::vector<std::uint32_t> by_place(const List& list) {
  std::vector<std::uint32_t> order(list.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::pair(list[a].page, list[a].entry) < std::pair(list[b].page, list[b].entry);
  });
  return order;
}

}  // namespace

DumpIndex::DumpIndex(const Content& content)
    : content_(content),
      declarations_sorted_(in_place_order(content.namespaces())),
      records_sorted_(in_place_order(content.records())) {
  // The permutation is built only for an unordered list; for an ordered one the vector stays empty
  // and the cursor indexes the list itself.
  if (!declarations_sorted_) declarations_ = by_place(content.namespaces());
  if (!records_sorted_) records_ = by_place(content.records());
}

// Skips declarations placed before the item and stops at the first placed after it, without moving
// back. Example: declarations at (1,3) and (2,5), asked about (2,5): (1,3) is passed, the match
// returns and the cursor stays on it, so asking again answers again, but asking about (1,3)
// afterwards gives nullopt.
std::optional<std::uint8_t> DumpIndex::declares(const Item& item) {
  const auto& namespaces = content_.namespaces();
  // place puts the page above the low 8 bits and the entry in them, so places compare as (page,
  // entry) pairs while entries stay below 256.
  const std::uint64_t at = place(item.page, item.entry);
  while (next_declaration_ < namespaces.size()) {
    const Namespace& ns =
        namespaces[declarations_sorted_ ? next_declaration_ : declarations_[next_declaration_]];
    const std::uint64_t here = place(ns.page, ns.entry);
    if (here > at) break;
    if (here == at) return ns.index;
    ++next_declaration_;
  }
  return std::nullopt;
}

// Same forward-only walk as declares, over the records.
std::optional<Standing> DumpIndex::standing(const Item& item) {
  const auto& records = content_.records();
  const std::uint64_t at = place(item.page, item.entry);
  while (next_record_ < records.size()) {
    const Record& record = records[records_sorted_ ? next_record_ : records_[next_record_]];
    const std::uint64_t here = place(record.page, record.entry);
    if (here > at) break;
    if (here == at) return record.standing;
    ++next_record_;
  }
  return std::nullopt;
}

// The pointer leads into the content and lives as long as it does.
const StoredKey* DumpIndex::namespace_name(std::uint8_t index) const {
  const Namespace* ns = content_.find_namespace(index);
  return ns == nullptr ? nullptr : &ns->name;
}

// Pages whose state word reads as unstarted are skipped; any other state, invalid included, gives
// its version byte. nullopt when there is no page or none is started.
std::optional<std::uint8_t> version_byte_of(std::span<const std::uint8_t> image) {
  for (std::size_t p = 0; p < page_count(image); ++p) {
    const auto header = image.subspan(p * PAGE_SIZE, HEADER_SIZE);
    if (page_state_of(get_u32(header, HEADER_STATE_OFFSET)) == PageState::unstarted) {
      continue;
    }
    return header[HEADER_VERSION_OFFSET];
  }
  return std::nullopt;
}

// 0 covers both no started page and a byte equal to neither version constant.
int format_version_of(std::span<const std::uint8_t> image) {
  const auto version = version_byte_of(image);
  if (version == VERSION1) return 1;
  if (version == VERSION2) return 2;
  return 0;
}

}  // namespace kelp
