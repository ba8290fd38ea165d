// Images no writer makes, built to make a reader pay for what their bytes
// claim rather than for what they hold: the same blob claimed again and
// again, and a key with thousands of chunks followed by thousands of blob
// indexes. Used by the tests, the reader benchmark and for the fuzz
// regression inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "kelp/format.hpp"
#include "kelp/image_builder.hpp"
#include "kelp/image_sink.hpp"

namespace kelp::test {

namespace crafted {

using Bytes = std::vector<std::uint8_t>;

// Starts page `page` as a device does: header in `state` with its CRC.
inline void start_page(Bytes& image, std::size_t page, std::uint32_t sequence,
                       std::uint32_t state = FULL) {
  const auto header = std::span(image).subspan(page * PAGE_SIZE, HEADER_SIZE);
  std::fill(header.begin(), header.end(), 0xFF);
  put_u32(header, HEADER_STATE_OFFSET, state);
  put_u32(header, HEADER_SEQUENCE_OFFSET, sequence);
  header[HEADER_VERSION_OFFSET] = VERSION2;
  put_u32(header, HEADER_CRC_OFFSET, header_crc(header));
}

// Writes a one-entry item at `entry` of `page` and marks it written.
inline void put_entry(Bytes& image, std::size_t page, std::size_t entry,
                      std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(),
            image.begin() + static_cast<std::ptrdiff_t>(entry_offset(page, entry)));
  std::uint8_t& pair = image[page * PAGE_SIZE + BITMAPARRAY_OFFSET + entry / 4];
  const unsigned shift = 2 * (entry % 4);
  pair = static_cast<std::uint8_t>((pair & ~(3u << shift)) | (unsigned{ENTRY_WRITTEN} << shift));
}

// A header entry of namespace 1 and `key` with a sound entry CRC.
inline Bytes head(ItemType type, std::uint8_t chunk_index, std::string_view key) {
  Bytes entry(SINGLE_ENTRY_SIZE, 0xFF);
  entry[ENTRY_NS_OFFSET] = 1;
  entry[ENTRY_TYPE_OFFSET] = static_cast<std::uint8_t>(type);
  entry[ENTRY_SPAN_OFFSET] = 1;
  entry[ENTRY_CHUNK_INDEX_OFFSET] = chunk_index;
  std::fill_n(entry.begin() + ENTRY_KEY_OFFSET, ENTRY_KEY_SIZE, 0);
  std::copy(key.begin(), key.end(), entry.begin() + ENTRY_KEY_OFFSET);
  return entry;
}

inline void seal(Bytes& entry) {
  put_u32(entry, ENTRY_CRC_OFFSET, entry_crc(entry));
}

}  // namespace crafted

// A version-2 image of `pages` pages holding one blob of `blob_size` bytes
// (key "b" in namespace "n"), whose pages after the blob are filled with
// copies of the blob's index entry: every copy is sound and claims the
// whole blob again.
inline std::vector<std::uint8_t> amplified_blob_image(std::size_t pages, std::size_t blob_size) {
  std::vector<std::uint8_t> image;
  {
    MemorySink sink(image);
    ImageBuilder builder(sink, {pages * PAGE_SIZE, FormatVersion::v2, std::nullopt});
    builder.add_namespace("n");
    std::vector<std::uint8_t> blob(blob_size);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 31 + 7);
    builder.add_binary("b", blob);
    builder.finish();
  }
  // The generator starts every regular page; the free ones have no entry in use.
  const auto in_use = [&](std::size_t page) {
    const auto bitmap =
        std::span(image).subspan(page * PAGE_SIZE + BITMAPARRAY_OFFSET, BITMAPARRAY_SIZE_IN_BYTES);
    return std::any_of(bitmap.begin(), bitmap.end(), [](std::uint8_t b) { return b != 0xFF; });
  };
  std::size_t free_from = 0;
  while (free_from + 1 < pages && in_use(free_from)) ++free_from;
  // The index entry is the last item the builder wrote.
  const auto last_page = std::span(image).subspan((free_from - 1) * PAGE_SIZE, PAGE_SIZE);
  std::vector<std::uint8_t> index;
  for (std::size_t e = MAX_ENTRIES; e-- > 0 && index.empty();) {
    const auto slot = last_page.subspan(entry_offset(0, e), SINGLE_ENTRY_SIZE);
    if (slot[ENTRY_TYPE_OFFSET] == static_cast<std::uint8_t>(ItemType::BLOB_IDX)) {
      index.assign(slot.begin(), slot.end());
    }
  }
  for (std::size_t page = free_from; page + 1 < pages; ++page) {
    for (std::size_t e = 0; e < MAX_ENTRIES; ++e) crafted::put_entry(image, page, e, index);
  }
  return image;
}

// A version-2 image of `pages` pages: the first half full of empty chunks of
// key "k" (chunk indexes 0, 1, 2, ... wrapping at 255), the second half full
// of blob indexes of "k", each claiming 255 empty chunks.
inline std::vector<std::uint8_t> chunk_flood_image(std::size_t pages) {
  std::vector<std::uint8_t> image(pages * PAGE_SIZE, 0xFF);
  crafted::start_page(image, 0, 0);
  auto declaration = crafted::head(ItemType::U8, CHUNK_ANY, "n");
  declaration[ENTRY_NS_OFFSET] = 0;
  declaration[ENTRY_DATA_OFFSET] = 1;
  crafted::seal(declaration);
  crafted::put_entry(image, 0, 0, declaration);
  const std::size_t regular = pages - 1;
  std::size_t chunk = 0;
  for (std::size_t page = 0; page < regular; ++page) {
    if (page > 0) crafted::start_page(image, page, static_cast<std::uint32_t>(page));
    for (std::size_t e = page == 0 ? 1 : 0; e < MAX_ENTRIES; ++e) {
      crafted::Bytes entry;
      if (page < regular / 2) {
        entry = crafted::head(ItemType::BLOB_DATA, static_cast<std::uint8_t>(chunk++ % 255), "k");
        put_u16(entry, VARLEN_SIZE_OFFSET, 0);
        put_u32(entry, VARLEN_CRC_OFFSET, crc32({}));
      } else {
        entry = crafted::head(ItemType::BLOB_IDX, CHUNK_ANY, "k");
        put_u32(entry, BLOB_IDX_SIZE_OFFSET, 0);
        entry[BLOB_IDX_CHUNK_COUNT_OFFSET] = 255;
        entry[BLOB_IDX_CHUNK_START_OFFSET] = 0;
      }
      crafted::seal(entry);
      crafted::put_entry(image, page, e, entry);
    }
  }
  return image;
}

}  // namespace kelp::test
