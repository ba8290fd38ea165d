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

namespace kelp {

// Page parameters, looked up by name.
struct PageParams {
  std::size_t max_size;           // bytes in a page
  std::size_t max_entries;        // entries in a page (entry slots 2..127)
  std::size_t max_old_blob_size;  // largest value stored as one single-page item
};

// Every constant of the format, each defined once.
inline constexpr PageParams PAGE_PARAMS{4096, 126, 1984};
inline constexpr std::size_t PAGE_SIZE = PAGE_PARAMS.max_size;
inline constexpr std::size_t MAX_ENTRIES = PAGE_PARAMS.max_entries;
inline constexpr std::size_t MAX_OLD_BLOB_SIZE = PAGE_PARAMS.max_old_blob_size;

// Page layout.
inline constexpr std::size_t HEADER_SIZE = 32;                // slot 0
inline constexpr std::size_t BITMAPARRAY_OFFSET = 32;         // slot 1
inline constexpr std::size_t BITMAPARRAY_SIZE_IN_BYTES = 32;  // two bits per entry
inline constexpr std::size_t FIRST_ENTRY_OFFSET = 64;         // entry 0 = slot 2
inline constexpr std::size_t SINGLE_ENTRY_SIZE = 32;          // an entry, and every slot
inline constexpr std::size_t ENTRY_SLOTS = 128;               // header, bitmap, 126 entries

// Page state words (header bytes 0..3). Flash bits only go from 1 to 0, so
// a page moves from ERASED to ACTIVE to FULL by clearing bits.
inline constexpr std::uint32_t ERASED = 0xFFFFFFFF;  // never started; the reserved page
inline constexpr std::uint32_t ACTIVE = 0xFFFFFFFE;  // being filled
inline constexpr std::uint32_t FULL = 0xFFFFFFFC;    // a later page has been started

// Format version byte (header byte 8), the same in every page of an image.
inline constexpr std::uint8_t VERSION1 = 0xFF;  // multipage blobs disabled
inline constexpr std::uint8_t VERSION2 = 0xFE;  // multipage blobs enabled

// Page header fields.
inline constexpr std::size_t HEADER_STATE_OFFSET = 0;     // u32 state word
inline constexpr std::size_t HEADER_SEQUENCE_OFFSET = 4;  // u32 page number
inline constexpr std::size_t HEADER_VERSION_OFFSET = 8;   // version byte
inline constexpr std::size_t HEADER_RESERVED_BEGIN = 9;   // 0xFF fill ..
inline constexpr std::size_t HEADER_RESERVED_END = 28;    // .. up to the CRC
inline constexpr std::size_t HEADER_CRC_OFFSET = 28;      // u32
// The header CRC covers bytes 4..27: not the state word, so ACTIVE -> FULL keeps it.
inline constexpr std::size_t HEADER_CRC_BEGIN = 4;
inline constexpr std::size_t HEADER_CRC_END = 28;

// Entry-state bitmap: the pair of entry n is bits 2n (lower) and 2n+1
// (higher), counted from bit 0 of byte 0. Writing clears the lower bit;
// a device erases an entry by clearing the higher one as well.
inline constexpr std::uint8_t ENTRY_EMPTY = 3;    // both bits set
inline constexpr std::uint8_t ENTRY_WRITTEN = 2;  // lower bit cleared
inline constexpr std::uint8_t ENTRY_ERASED = 0;   // both bits cleared
// Entries 0..125 use bits 0..251; bits 252..255 stay set.
inline constexpr std::uint8_t BITMAP_UNUSED_BITS = 0xF0;  // in the bitmap's last byte

// Entry fields (the header entry of an item).
inline constexpr std::size_t ENTRY_NS_OFFSET = 0;           // namespace index
inline constexpr std::size_t ENTRY_TYPE_OFFSET = 1;         // ItemType
inline constexpr std::size_t ENTRY_SPAN_OFFSET = 2;         // entries the item occupies
inline constexpr std::size_t ENTRY_CHUNK_INDEX_OFFSET = 3;  // CHUNK_ANY but in BLOB_DATA
inline constexpr std::size_t ENTRY_CRC_OFFSET = 4;          // u32
inline constexpr std::size_t ENTRY_KEY_OFFSET = 8;
inline constexpr std::size_t ENTRY_KEY_SIZE = 16;  // key bytes, zero padded
inline constexpr std::size_t MAX_KEY_LENGTH = 15;  // leaves at least one zero byte
inline constexpr std::size_t ENTRY_DATA_OFFSET = 24;
inline constexpr std::size_t ENTRY_DATA_SIZE = 8;
// The entry CRC covers bytes 0..3 and 8..31: everything but itself.
inline constexpr std::size_t ENTRY_CRC_HEAD_END = 4;
inline constexpr std::size_t ENTRY_CRC_TAIL_BEGIN = 8;

inline constexpr std::uint8_t CHUNK_ANY = 0xFF;

// Data field of SZ, BLOB and BLOB_DATA header entries.
inline constexpr std::size_t VARLEN_SIZE_OFFSET = 24;      // u16 data size
inline constexpr std::size_t VARLEN_RESERVED_OFFSET = 26;  // 2 bytes 0xFF
inline constexpr std::size_t VARLEN_CRC_OFFSET = 28;       // u32 CRC of the data bytes

// Data field of a BLOB_IDX entry.
inline constexpr std::size_t BLOB_IDX_SIZE_OFFSET = 24;         // u32 total size
inline constexpr std::size_t BLOB_IDX_CHUNK_COUNT_OFFSET = 28;  // chunks of the blob
inline constexpr std::size_t BLOB_IDX_CHUNK_START_OFFSET = 29;  // first chunk index, 0
inline constexpr std::size_t BLOB_IDX_RESERVED_OFFSET = 30;     // 2 bytes 0xFF

inline constexpr std::size_t MAX_CHUNKS = 255;  // chunk index and count are one byte
// A chunk on a fresh page: its header entry and 125 data entries.
inline constexpr std::size_t MAX_CHUNK_SIZE = (MAX_ENTRIES - 1) * SINGLE_ENTRY_SIZE;
inline constexpr std::size_t MAX_NAMESPACES = 255;  // indices 1..255; 0 holds the names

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
  v1 = VERSION1,  // every value within one page, at most 1984 bytes
  v2 = VERSION2,  // blobs split into chunks over several pages
};

static_assert(HEADER_SIZE + BITMAPARRAY_SIZE_IN_BYTES == FIRST_ENTRY_OFFSET);
static_assert(FIRST_ENTRY_OFFSET + MAX_ENTRIES * SINGLE_ENTRY_SIZE == PAGE_SIZE);
static_assert(ENTRY_SLOTS * SINGLE_ENTRY_SIZE == PAGE_SIZE);
static_assert(HEADER_CRC_OFFSET + 4 == HEADER_SIZE);
static_assert(ENTRY_KEY_OFFSET + ENTRY_KEY_SIZE == ENTRY_DATA_OFFSET);
static_assert(ENTRY_DATA_OFFSET + ENTRY_DATA_SIZE == SINGLE_ENTRY_SIZE);
static_assert(ENTRY_CRC_OFFSET + 4 == ENTRY_CRC_TAIL_BEGIN);
static_assert(BLOB_IDX_RESERVED_OFFSET + 2 == SINGLE_ENTRY_SIZE);
// Two bitmap bits per entry; the four high bits of the last byte stay unused.
static_assert(MAX_ENTRIES * 2 + 4 == BITMAPARRAY_SIZE_IN_BYTES * 8);
// A single-page item of the largest size spans 63 entries.
static_assert(MAX_OLD_BLOB_SIZE == 62 * SINGLE_ENTRY_SIZE);
static_assert(MAX_CHUNK_SIZE == 4000);

// The byte offset of entry `entry` (0..125) of page `page` in the partition;
// it is also the tweak of the entry cipher.
constexpr std::uint64_t entry_offset(std::uint64_t page, std::size_t entry) {
  return page * PAGE_SIZE + FIRST_ENTRY_OFFSET + entry * SINGLE_ENTRY_SIZE;
}

// The keys file: the 64 key bytes, their CRC-32, 0xFF to the end.
//
//   | 0 key[64] | 64 CRC-32 of bytes 0..63, u32 | 68..4095 0xFF |
inline constexpr std::size_t KEYS_FILE_SIZE = 4096;
inline constexpr std::size_t KEYS_FILE_KEY_SIZE = 64;
inline constexpr std::size_t KEYS_FILE_CRC_OFFSET = KEYS_FILE_KEY_SIZE;
inline constexpr std::size_t KEYS_FILE_FILL_OFFSET = KEYS_FILE_CRC_OFFSET + 4;
static_assert(KEYS_FILE_FILL_OFFSET < KEYS_FILE_SIZE);

}  // namespace kelp
