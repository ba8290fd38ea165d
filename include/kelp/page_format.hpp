// On-flash layout of a partition image: pages of 4096 bytes, each a header,
// an entry-state bitmap and 126 entries of 32 bytes. All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelp {

// Page parameters, looked up by name.
struct PageParams {
  std::size_t max_size;           // bytes in a page
  std::size_t max_entries;        // entries in a page (entry slots 2..127)
  std::size_t max_old_blob_size;  // largest value stored as one single-page item
};

// Format constants; `Page` inherits them so they read as `Page::FULL` etc.
struct PageFormat {
  static constexpr PageParams PAGE_PARAMS{4096, 126, 1984};

  static constexpr std::size_t HEADER_SIZE = 32;
  static constexpr std::size_t BITMAPARRAY_OFFSET = 32;
  static constexpr std::size_t BITMAPARRAY_SIZE_IN_BYTES = 32;
  static constexpr std::size_t FIRST_ENTRY_OFFSET = 64;
  static constexpr std::size_t SINGLE_ENTRY_SIZE = 32;
  static constexpr std::size_t ENTRY_SLOTS = 128;  // header, bitmap, 126 entries

  static constexpr std::uint8_t CHUNK_ANY = 0xFF;
  static constexpr std::uint32_t ACTIVE = 0xFFFFFFFE;
  static constexpr std::uint32_t FULL = 0xFFFFFFFC;
  static constexpr std::uint8_t VERSION1 = 0xFF;  // multipage blobs disabled
  static constexpr std::uint8_t VERSION2 = 0xFE;  // multipage blobs enabled

  // Page header fields (entry slot 0).
  static constexpr std::size_t HEADER_STATE_OFFSET = 0;     // u32 state word
  static constexpr std::size_t HEADER_SEQUENCE_OFFSET = 4;  // u32 page number
  static constexpr std::size_t HEADER_VERSION_OFFSET = 8;   // version byte
  static constexpr std::size_t HEADER_CRC_OFFSET = 28;      // u32 CRC of bytes 4..27
  static constexpr std::size_t HEADER_CRC_BEGIN = 4;
  static constexpr std::size_t HEADER_CRC_END = 28;

  // Entry fields (header entry of an item).
  static constexpr std::size_t ENTRY_NS_OFFSET = 0;
  static constexpr std::size_t ENTRY_TYPE_OFFSET = 1;
  static constexpr std::size_t ENTRY_SPAN_OFFSET = 2;
  static constexpr std::size_t ENTRY_CHUNK_INDEX_OFFSET = 3;
  static constexpr std::size_t ENTRY_CRC_OFFSET = 4;  // u32 CRC of bytes 0..3 and 8..31
  static constexpr std::size_t ENTRY_KEY_OFFSET = 8;
  static constexpr std::size_t ENTRY_KEY_SIZE = 16;  // key bytes, zero padded
  static constexpr std::size_t MAX_KEY_LENGTH = 15;  // leaves at least one zero byte
  static constexpr std::size_t ENTRY_DATA_OFFSET = 24;

  // Data field of SZ, BLOB and BLOB_DATA header entries.
  static constexpr std::size_t VARLEN_SIZE_OFFSET = 24;  // u16 data size
  static constexpr std::size_t VARLEN_CRC_OFFSET = 28;   // u32 CRC of the value bytes

  // Data field of a BLOB_IDX entry.
  static constexpr std::size_t BLOB_IDX_SIZE_OFFSET = 24;         // u32 total size
  static constexpr std::size_t BLOB_IDX_CHUNK_COUNT_OFFSET = 28;  // chunk count
  static constexpr std::size_t BLOB_IDX_CHUNK_START_OFFSET = 29;  // first chunk index

  static constexpr std::size_t MAX_CHUNKS = 255;  // chunk index and count are one byte
};

// Type codes: the low four bits of a primitive code give its width, 0x10 marks signed.
enum class ItemType : std::uint8_t {
  U8 = 0x01,
  I8 = 0x11,
  U16 = 0x02,
  I16 = 0x12,
  U32 = 0x04,
  I32 = 0x14,
  U64 = 0x08,
  I64 = 0x18,
  SZ = 0x21,
  BLOB = 0x41,
  BLOB_DATA = 0x42,
  BLOB_IDX = 0x48,
};

constexpr std::size_t PAGE_SIZE = PageFormat::PAGE_PARAMS.max_size;

static_assert(PageFormat::HEADER_SIZE + PageFormat::BITMAPARRAY_SIZE_IN_BYTES ==
              PageFormat::FIRST_ENTRY_OFFSET);
static_assert(PageFormat::FIRST_ENTRY_OFFSET +
                  PageFormat::PAGE_PARAMS.max_entries * PageFormat::SINGLE_ENTRY_SIZE ==
              PAGE_SIZE);
static_assert(PageFormat::ENTRY_SLOTS * PageFormat::SINGLE_ENTRY_SIZE == PAGE_SIZE);
static_assert(PageFormat::ENTRY_KEY_OFFSET + PageFormat::ENTRY_KEY_SIZE ==
              PageFormat::ENTRY_DATA_OFFSET);
// Two bitmap bits per entry; the four high bits of the last byte stay unused.
static_assert(PageFormat::PAGE_PARAMS.max_entries * 2 <= PageFormat::BITMAPARRAY_SIZE_IN_BYTES * 8);
// A single-page item of the largest size spans 63 entries.
static_assert(PageFormat::PAGE_PARAMS.max_old_blob_size == 62 * PageFormat::SINGLE_ENTRY_SIZE);

// Little-endian field access.
inline void put_u16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<std::uint8_t>(value);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void put_u64(std::span<std::uint8_t> out, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t get_u16(std::span<const std::uint8_t> in, std::size_t offset) {
  return static_cast<std::uint16_t>(in[offset] | (in[offset + 1] << 8));
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> in, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{in[offset + i]} << (8 * i);
  return value;
}

// The format's CRC-32: zlib's crc32 started at 0xFFFFFFFF (register 0, final XOR).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// CRC of an entry: bytes 0..3 followed by bytes 8..31.
std::uint32_t entry_crc(std::span<const std::uint8_t> entry);

}  // namespace kelp
