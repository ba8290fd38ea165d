// Changes an image as a device would after flashing (erasing entries,
// writing into a page it started) or as damage does, for reader tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "image_bytes.hpp"
#include "kelp/format.hpp"

namespace kelp::test {

// Byte `byte` of entry `n` of page `page`, and byte `byte` of a page's bitmap.
inline std::size_t entry_byte(std::size_t page, std::size_t n, std::size_t byte = 0) {
  return page * 4096 + 64 + 32 * n + byte;
}
inline std::size_t bitmap_byte(std::size_t page, std::size_t byte) {
  return page * 4096 + 32 + byte;
}

// Sets the bitmap pair of an entry (3 empty, 2 written, 0 erased, 1 illegal).
inline void set_pair(Bytes& image, std::size_t page, std::size_t entry, std::uint8_t pair) {
  std::uint8_t& byte = image[bitmap_byte(page, entry / 4)];
  const unsigned shift = 2 * (entry % 4);
  byte = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (pair << shift));
}

// Recomputes the entry CRC of the entry holding `offset`.
inline void reseal(Bytes& image, std::size_t offset) {
  const auto entry = std::span(image).subspan(offset - offset % 32, 32);
  put_u32(entry, ENTRY_CRC_OFFSET, entry_crc(entry));
}

// A header entry with its CRC; the data field is given as 8 bytes.
inline Bytes header_entry(std::uint8_t ns, ItemType type, std::uint8_t span, std::uint8_t chunk,
                          std::string_view key, std::span<const std::uint8_t> data) {
  Bytes entry(32, 0xFF);
  entry[0] = ns;
  entry[1] = static_cast<std::uint8_t>(type);
  entry[2] = span;
  entry[3] = chunk;
  std::fill(entry.begin() + 8, entry.begin() + 24, 0);
  std::copy(key.begin(), key.end(), entry.begin() + 8);
  std::copy(data.begin(), data.end(), entry.begin() + 24);
  put_u32(entry, ENTRY_CRC_OFFSET, entry_crc(entry));
  return entry;
}

// Writes an entry's bytes and marks it written, as a device appends one.
inline void write_entry_bytes(Bytes& image, std::size_t page, std::size_t entry,
                              std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(),
            image.begin() + static_cast<std::ptrdiff_t>(entry_byte(page, entry)));
  set_pair(image, page, entry, ENTRY_WRITTEN);
}

// Erases a page and starts it again: all 0xFF, then a header in `state`.
inline void restart_page(Bytes& image, std::size_t page, std::uint32_t sequence,
                         std::uint8_t version, std::uint32_t state = ACTIVE) {
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(page * 4096), 4096, 0xFF);
  const auto header = std::span(image).subspan(page * 4096, 32);
  put_u32(header, HEADER_STATE_OFFSET, state);
  put_u32(header, HEADER_SEQUENCE_OFFSET, sequence);
  header[HEADER_VERSION_OFFSET] = version;
  put_u32(header, HEADER_CRC_OFFSET, header_crc(header));
}

}  // namespace kelp::test
