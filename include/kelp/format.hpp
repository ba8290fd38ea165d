// The partition image format, field by field. All multi-byte integers are
// little-endian.
//
//   image   = regular pages 0..N-2, then one reserved page of 0xFF
//   page    = 128 slots of 32 bytes: slot 0 header, slot 1 entry-state bitmap,
//             slots 2..127 entries 0..125
//   item    = one stored key/value: a header entry and `span - 1` data entries
//
//   header  | 0 state u32 | 4 sequence u32 | 8 version | 9..27 0xFF | 28 CRC u32 |
//   entry   | 0 ns | 1 type | 2 span | 3 chunk | 4 CRC u32 | 8 key[16] | 24 data[8] |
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

// Every constant of the format. The page writer inherits them, so they also
// read as `Page::FULL` and the like.
struct PageFormat {
  static constexpr PageParams PAGE_PARAMS{4096, 126, 1984};

  // Page layout.
  static constexpr std::size_t HEADER_SIZE = 32;                // slot 0
  static constexpr std::size_t BITMAPARRAY_OFFSET = 32;         // slot 1
  static constexpr std::size_t BITMAPARRAY_SIZE_IN_BYTES = 32;  // two bits per entry
  static constexpr std::size_t FIRST_ENTRY_OFFSET = 64;         // entry 0 = slot 2
  static constexpr std::size_t SINGLE_ENTRY_SIZE = 32;          // an entry, and every slot
  static constexpr std::size_t ENTRY_SLOTS = 128;               // header, bitmap, 126 entries

  // Page state words (header bytes 0..3). Flash bits only go from 1 to 0, so
  // a page moves from ERASED to ACTIVE to FULL by clearing bits.
  static constexpr std::uint32_t ERASED = 0xFFFFFFFF;  // never started; the reserved page
  static constexpr std::uint32_t ACTIVE = 0xFFFFFFFE;  // being filled
  static constexpr std::uint32_t FULL = 0xFFFFFFFC;    // a later page has been started

  // Format version byte (header byte 8), the same in every page of an image.
  static constexpr std::uint8_t VERSION1 = 0xFF;  // multipage blobs disabled
  static constexpr std::uint8_t VERSION2 = 0xFE;  // multipage blobs enabled

  // Page header fields.
  static constexpr std::size_t HEADER_STATE_OFFSET = 0;     // u32 state word
  static constexpr std::size_t HEADER_SEQUENCE_OFFSET = 4;  // u32 page number
  static constexpr std::size_t HEADER_VERSION_OFFSET = 8;   // version byte
  static constexpr std::size_t HEADER_RESERVED_BEGIN = 9;   // 0xFF fill ..
  static constexpr std::size_t HEADER_RESERVED_END = 28;    // .. up to the CRC
  static constexpr std::size_t HEADER_CRC_OFFSET = 28;      // u32
  // The header CRC covers bytes 4..27: not the state word, so ACTIVE -> FULL keeps it.
  static constexpr std::size_t HEADER_CRC_BEGIN = 4;
  static constexpr std::size_t HEADER_CRC_END = 28;

  // Entry-state bitmap: the pair of entry n is bits 2n (lower) and 2n+1
  // (higher), counted from bit 0 of byte 0. Writing clears the lower bit;
  // a device erases an entry by clearing the higher one as well.
  static constexpr std::uint8_t ENTRY_EMPTY = 3;    // both bits set
  static constexpr std::uint8_t ENTRY_WRITTEN = 2;  // lower bit cleared
  static constexpr std::uint8_t ENTRY_ERASED = 0;   // both bits cleared
  // Entries 0..125 use bits 0..251; bits 252..255 stay set.
  static constexpr std::uint8_t BITMAP_UNUSED_BITS = 0xF0;  // in the bitmap's last byte

  // Entry fields (the header entry of an item).
  static constexpr std::size_t ENTRY_NS_OFFSET = 0;           // namespace index
  static constexpr std::size_t ENTRY_TYPE_OFFSET = 1;         // ItemType
  static constexpr std::size_t ENTRY_SPAN_OFFSET = 2;         // entries the item occupies
  static constexpr std::size_t ENTRY_CHUNK_INDEX_OFFSET = 3;  // CHUNK_ANY but in BLOB_DATA
  static constexpr std::size_t ENTRY_CRC_OFFSET = 4;          // u32
  static constexpr std::size_t ENTRY_KEY_OFFSET = 8;
  static constexpr std::size_t ENTRY_KEY_SIZE = 16;  // key bytes, zero padded
  static constexpr std::size_t MAX_KEY_LENGTH = 15;  // leaves at least one zero byte
  static constexpr std::size_t ENTRY_DATA_OFFSET = 24;
  static constexpr std::size_t ENTRY_DATA_SIZE = 8;
  // The entry CRC covers bytes 0..3 and 8..31: everything but itself.
  static constexpr std::size_t ENTRY_CRC_HEAD_END = 4;
  static constexpr std::size_t ENTRY_CRC_TAIL_BEGIN = 8;

  static constexpr std::uint8_t CHUNK_ANY = 0xFF;

  // Data field of SZ, BLOB and BLOB_DATA header entries.
  static constexpr std::size_t VARLEN_SIZE_OFFSET = 24;      // u16 data size
  static constexpr std::size_t VARLEN_RESERVED_OFFSET = 26;  // 2 bytes 0xFF
  static constexpr std::size_t VARLEN_CRC_OFFSET = 28;       // u32 CRC of the data bytes

  // Data field of a BLOB_IDX entry.
  static constexpr std::size_t BLOB_IDX_SIZE_OFFSET = 24;         // u32 total size
  static constexpr std::size_t BLOB_IDX_CHUNK_COUNT_OFFSET = 28;  // chunks of the blob
  static constexpr std::size_t BLOB_IDX_CHUNK_START_OFFSET = 29;  // first chunk index, 0
  static constexpr std::size_t BLOB_IDX_RESERVED_OFFSET = 30;     // 2 bytes 0xFF

  static constexpr std::size_t MAX_CHUNKS = 255;  // chunk index and count are one byte
  // A chunk on a fresh page: its header entry and 125 data entries.
  static constexpr std::size_t MAX_CHUNK_SIZE = (PAGE_PARAMS.max_entries - 1) * SINGLE_ENTRY_SIZE;
  static constexpr std::size_t MAX_NAMESPACES = 255;  // indices 1..255; 0 holds the names
};

inline constexpr std::size_t PAGE_SIZE = PageFormat::PAGE_PARAMS.max_size;
// The largest partition the tools make: a 32-bit flash address space.
inline constexpr std::uint64_t MAX_PARTITION_SIZE = 0x100000000;

// Type codes: the low four bits of a primitive code give its width in bytes,
// 0x10 marks the signed ones.
enum class ItemType : std::uint8_t {
  U8 = 0x01,
  I8 = 0x11,
  U16 = 0x02,
  I16 = 0x12,
  U32 = 0x04,
  I32 = 0x14,
  U64 = 0x08,
  I64 = 0x18,
  SZ = 0x21,         // string with its zero byte, in one page
  BLOB = 0x41,       // blob of a version-1 image, in one page
  BLOB_DATA = 0x42,  // one chunk of a version-2 blob
  BLOB_IDX = 0x48,   // closes a version-2 blob
};

constexpr bool is_primitive(ItemType type) {
  return static_cast<std::uint8_t>(type) < static_cast<std::uint8_t>(ItemType::SZ);
}
constexpr std::size_t primitive_width(ItemType type) {
  return static_cast<std::uint8_t>(type) & 0x0F;
}
constexpr bool is_signed(ItemType type) {
  return (static_cast<std::uint8_t>(type) & 0x10) != 0;
}
// True for the twelve type codes of the format.
constexpr bool is_known_type(std::uint8_t code) {
  switch (static_cast<ItemType>(code)) {
    case ItemType::U8:
    case ItemType::I8:
    case ItemType::U16:
    case ItemType::I16:
    case ItemType::U32:
    case ItemType::I32:
    case ItemType::U64:
    case ItemType::I64:
    case ItemType::SZ:
    case ItemType::BLOB:
    case ItemType::BLOB_DATA:
    case ItemType::BLOB_IDX:
      return true;
  }
  return false;
}

// The format version as a program chooses it; its value is the version byte.
enum class FormatVersion : std::uint8_t {
  v1 = PageFormat::VERSION1,  // every value within one page, at most 1984 bytes
  v2 = PageFormat::VERSION2,  // blobs split into chunks over several pages
};

static_assert(PageFormat::HEADER_SIZE + PageFormat::BITMAPARRAY_SIZE_IN_BYTES ==
              PageFormat::FIRST_ENTRY_OFFSET);
static_assert(PageFormat::FIRST_ENTRY_OFFSET +
                  PageFormat::PAGE_PARAMS.max_entries * PageFormat::SINGLE_ENTRY_SIZE ==
              PAGE_SIZE);
static_assert(PageFormat::ENTRY_SLOTS * PageFormat::SINGLE_ENTRY_SIZE == PAGE_SIZE);
static_assert(PageFormat::HEADER_CRC_OFFSET + 4 == PageFormat::HEADER_SIZE);
static_assert(PageFormat::ENTRY_KEY_OFFSET + PageFormat::ENTRY_KEY_SIZE ==
              PageFormat::ENTRY_DATA_OFFSET);
static_assert(PageFormat::ENTRY_DATA_OFFSET + PageFormat::ENTRY_DATA_SIZE ==
              PageFormat::SINGLE_ENTRY_SIZE);
static_assert(PageFormat::ENTRY_CRC_OFFSET + 4 == PageFormat::ENTRY_CRC_TAIL_BEGIN);
static_assert(PageFormat::BLOB_IDX_RESERVED_OFFSET + 2 == PageFormat::SINGLE_ENTRY_SIZE);
// Two bitmap bits per entry; the four high bits of the last byte stay unused.
static_assert(PageFormat::PAGE_PARAMS.max_entries * 2 + 4 ==
              PageFormat::BITMAPARRAY_SIZE_IN_BYTES * 8);
// A single-page item of the largest size spans 63 entries.
static_assert(PageFormat::PAGE_PARAMS.max_old_blob_size == 62 * PageFormat::SINGLE_ENTRY_SIZE);
static_assert(PageFormat::MAX_CHUNK_SIZE == 4000);

// Entries needed for `size` value bytes: ceil(size / 32).
constexpr std::size_t data_entries_for(std::size_t size) {
  return (size + PageFormat::SINGLE_ENTRY_SIZE - 1) / PageFormat::SINGLE_ENTRY_SIZE;
}

// The byte offset of entry `entry` (0..125) of page `page` in the partition;
// it is also the tweak of the entry cipher.
constexpr std::uint64_t entry_offset(std::uint64_t page, std::size_t entry) {
  return page * PAGE_SIZE + PageFormat::FIRST_ENTRY_OFFSET + entry * PageFormat::SINGLE_ENTRY_SIZE;
}

// The bitmap pair of entry `entry`: ENTRY_EMPTY, ENTRY_WRITTEN, ENTRY_ERASED or 1.
constexpr std::uint8_t entry_state(std::span<const std::uint8_t> bitmap, std::size_t entry) {
  return static_cast<std::uint8_t>(bitmap[entry / 4] >> (2 * (entry % 4)) & 3);
}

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

inline std::uint64_t get_u64(std::span<const std::uint8_t> in, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{in[offset + i]} << (8 * i);
  return value;
}

// The format's CRC-32: reflected polynomial 0xEDB88320, register started at
// 0, result XORed with 0xFFFFFFFF; zlib's crc32 called with 0xFFFFFFFF. It is
// 0xD202D277 for "123456789", where the common CRC-32 gives 0xCBF43926.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The CRC of a page header: bytes 4..27.
std::uint32_t header_crc(std::span<const std::uint8_t> header);

// The CRC of an entry: bytes 0..3 followed by bytes 8..31.
std::uint32_t entry_crc(std::span<const std::uint8_t> entry);

// The keys file: the 64 key bytes, their CRC-32, 0xFF to the end.
//
//   | 0 key[64] | 64 CRC-32 of bytes 0..63, u32 | 68..4095 0xFF |
inline constexpr std::size_t KEYS_FILE_SIZE = 4096;
inline constexpr std::size_t KEYS_FILE_KEY_SIZE = 64;
inline constexpr std::size_t KEYS_FILE_CRC_OFFSET = KEYS_FILE_KEY_SIZE;
inline constexpr std::size_t KEYS_FILE_FILL_OFFSET = KEYS_FILE_CRC_OFFSET + 4;
static_assert(KEYS_FILE_FILL_OFFSET < KEYS_FILE_SIZE);

// True when `bytes` have the form of a keys file: 4096 bytes, the CRC-32 of
// the first 64 at 64..67, 0xFF after them.
bool has_keys_file_form(std::span<const std::uint8_t> bytes);

}  // namespace kelp
