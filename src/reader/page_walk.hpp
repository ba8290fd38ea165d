// The items of one page as the bitmap and the spans lay them out, without
// decoding them: shared by the page reader, the content and the verifier.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelp/reader.hpp"

namespace kelp {

struct PageWalk {
  std::array<EntryState, MAX_ENTRIES> states{};
  // Header entries of the items, in order: one for every entry that is not
  // empty and not a data entry of an item before it.
  std::array<std::uint8_t, MAX_ENTRIES> heads{};
  std::size_t count = 0;
  // By header entry: the data entries its span claims lie within the page
  // and are marked as the header entry is, so the walk went on after them.
  std::bitset<MAX_ENTRIES> followed;
};

// Walks the 4096 bytes of a page.
void walk_page(std::span<const std::uint8_t> page, PageWalk& walk);

// Entries not marked empty in the whole pages of `image`, told from the
// bitmaps alone: a bound on its items, and on the bytes they hold in 32 each.
std::size_t used_entries(std::span<const std::uint8_t> image);

inline bool is_varlen(std::uint8_t code) {
  return code == static_cast<std::uint8_t>(ItemType::SZ) ||
         code == static_cast<std::uint8_t>(ItemType::BLOB) ||
         code == static_cast<std::uint8_t>(ItemType::BLOB_DATA);
}

// The 32 bytes of entry `entry` of a page.
inline std::span<const std::uint8_t> entry_bytes(std::span<const std::uint8_t> page,
                                                 std::size_t entry) {
  return page.subspan(FIRST_ENTRY_OFFSET + entry * SINGLE_ENTRY_SIZE, SINGLE_ENTRY_SIZE);
}

// The bytes of page `index` of an image that has it.
inline std::span<const std::uint8_t> page_bytes(std::span<const std::uint8_t> image,
                                                std::size_t index) {
  return image.subspan(index * PAGE_SIZE, PAGE_SIZE);
}

}  // namespace kelp
