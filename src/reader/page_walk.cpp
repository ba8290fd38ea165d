#include "reader/page_walk.hpp"
#include "format/entries.hpp"

#include <algorithm>
#include <bit>

namespace kelp {

void walk_page(std::span<const std::uint8_t> page, PageWalk& walk) {
  const auto bitmap = page.subspan(BITMAPARRAY_OFFSET, BITMAPARRAY_SIZE_IN_BYTES);
  for (std::size_t e = 0; e < MAX_ENTRIES; ++e) {
    walk.states[e] = static_cast<EntryState>(entry_state(bitmap, e));
  }
  walk.count = 0;
  walk.followed.reset();
  for (std::size_t e = 0; e < MAX_ENTRIES;) {
    const EntryState state = walk.states[e];
    if (state == EntryState::empty) {
      ++e;
      continue;
    }
    walk.heads[walk.count++] = static_cast<std::uint8_t>(e);
    const std::size_t span = page[FIRST_ENTRY_OFFSET + e * SINGLE_ENTRY_SIZE + ENTRY_SPAN_OFFSET];
    bool followed = span != 0 && e + span <= MAX_ENTRIES;
    for (std::size_t d = e + 1; followed && d < e + span; ++d) followed = walk.states[d] == state;
    walk.followed[e] = followed;
    e += followed ? span : 1;
  }
}

std::size_t used_entries(std::span<const std::uint8_t> image) {
  std::size_t used = 0;
  for (std::size_t p = 0; p < page_count(image); ++p) {
    const auto bitmap = page_bytes(image, p).subspan(BITMAPARRAY_OFFSET, BITMAPARRAY_SIZE_IN_BYTES);
    // Four pairs a byte; a pair with both bits set is empty. The unused
    // bits at the end read as empty pairs when they are set, as they should be.
    for (const std::uint8_t byte : bitmap) {
      used += 4 - static_cast<std::size_t>(
                      std::popcount(static_cast<unsigned>(byte & (byte >> 1) & 0x55)));
    }
  }
  return used;
}

}  // namespace kelp
