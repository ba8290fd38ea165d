// Reads partition images back: pages, entries and items as the bytes hold
// them, without judging them (see reader_verify.hpp for that, and
// reader_content.hpp for the namespaces and values they amount to).
//
//   kelp::PageView page;
//   for (std::size_t p = 0; p < kelp::page_count(bytes); ++p) {
//     kelp::read_page(bytes, p, page);  // one page at a time, its storage reused
//     for (const kelp::Item& item : page.items) use(item.key, item.value);
//   }
//
// Reading never fails on malformed bytes: any length, any content. What it
// returns owns its bytes; the input may go away afterwards.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelp/encryption_key.hpp"
#include "kelp/format.hpp"

namespace kelp {

// The bitmap pair of an entry. Flash bits only go from 1 to 0: an entry goes
// from empty to written, and a device erases it later by clearing the other
// bit as well. The pair 1 is never produced by a writer.
enum class EntryState : std::uint8_t { erased = 0, illegal = 1, written = 2, empty = 3 };

// A page's state word.
enum class PageState : std::uint8_t {
  unstarted,    // 0xFFFFFFFF: never started (the reserved page reads so too)
  active,       // ACTIVE: being filled
  full,         // FULL: a later page has been started
  beyond_full,  // further bits cleared than FULL, as a device does later
  invalid,      // any other word: not reachable from ACTIVE by clearing bits
};

// A key or a namespace name as the key field holds it: the field's bytes
// before its first zero byte, at most 16 (a sound key has at most 15). Held
// inline, without an allocation: images hold millions of keys.
class StoredKey {
 public:
  static constexpr std::size_t CAPACITY = ENTRY_KEY_SIZE;

  StoredKey() = default;
  // The bytes of `text` before its first zero byte, at most CAPACITY of them.
  explicit StoredKey(std::string_view text);

  std::string_view view() const { return {bytes_.data(), size()}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  // The key and zero bytes after it: 16 bytes, for comparing and hashing at once.
  const std::array<char, CAPACITY>& padded() const { return bytes_; }
  std::size_t size() const;
  bool empty() const { return bytes_[0] == 0; }
  bool operator==(const StoredKey& other) const = default;
  bool operator==(std::string_view text) const { return view() == text; }

 private:
  std::array<char, CAPACITY> bytes_{};  // zero after the key
};

PageState page_state_of(std::uint32_t state_word);
const char* to_string(EntryState state);  // "erased", "illegal", "written", "empty"
const char* to_string(PageState state);   // "unstarted", "ACTIVE", "FULL", "beyond FULL", "invalid"
// "U8" .. "BLOB_IDX" for the twelve type codes, nullptr for any other.
const char* type_name(std::uint8_t type_code);

struct PageHeader {
  std::uint32_t state_word = 0;
  std::uint32_t sequence = 0;
  std::uint8_t version = 0;
  std::uint32_t stored_crc = 0;
  std::uint32_t computed_crc = 0;  // over bytes 4..27 as they are
  bool reserved_ff = true;         // bytes 9..27 are 0xFF
  bool crc_good() const { return stored_crc == computed_crc; }
};

// The value of a string, a version-1 blob or one chunk of a version-2 blob.
struct StoredData {
  std::uint16_t size = 0;  // the size field
  std::uint32_t stored_crc = 0;
  std::uint32_t computed_crc = 0;   // over `bytes`
  std::vector<std::uint8_t> bytes;  // `size` bytes, fewer when the span is too short for them
  // The rest of the last data entry after the data is 0xFF, as writers leave it.
  bool fill_is_ff = true;
  bool complete() const { return bytes.size() == size; }
  bool crc_good() const { return complete() && stored_crc == computed_crc; }
  bool operator==(const StoredData&) const = default;
};

// The data field of a BLOB_IDX entry.
struct BlobIndex {
  std::uint32_t total_size = 0;
  std::uint8_t chunk_count = 0;
  std::uint8_t chunk_start = 0;
  bool operator==(const BlobIndex&) const = default;
};

// An item's value by its type: unsigned or signed integers for the primitive
// types, StoredData for SZ, BLOB and BLOB_DATA, BlobIndex for BLOB_IDX, and
// nothing for a type code outside the twelve.
using ItemValue = std::variant<std::monostate, std::uint64_t, std::int64_t, StoredData, BlobIndex>;

// One item, found at its header entry.
struct Item {
  std::size_t page = 0;                  // position of its page in the image
  std::size_t entry = 0;                 // header entry, 0..125
  std::uint64_t offset = 0;              // of the header entry in the image
  EntryState state = EntryState::empty;  // of the header entry
  std::uint8_t ns = 0;                   // namespace index
  std::uint8_t type_code = 0;
  std::uint8_t span = 0;  // as stored
  std::uint8_t chunk_index = 0;
  StoredKey key;  // the key field's bytes before its first zero byte
  std::array<std::uint8_t, SINGLE_ENTRY_SIZE> raw{};  // the header entry's bytes
  std::uint32_t stored_crc = 0;
  std::uint32_t computed_crc = 0;
  ItemValue value;
  // The data entries the span claims lie within the page and are marked as
  // the header entry is, so the walk went on after them.
  bool span_followed = false;

  bool crc_good() const { return stored_crc == computed_crc; }
  bool known_type() const { return is_known_type(type_code); }
  ItemType type() const { return static_cast<ItemType>(type_code); }
  // Entries the item takes in the page: its span when followed, else 1.
  std::size_t entries_taken() const { return span_followed ? span : 1; }
};

struct PageView {
  std::size_t index = 0;  // position in the image
  std::uint64_t offset = 0;
  PageHeader header;
  PageState state = PageState::unstarted;
  bool blank = false;            // all 4096 bytes are 0xFF
  std::size_t non_ff_bytes = 0;  // bytes that are not 0xFF
  std::size_t first_non_ff = 0;  // offset in the page of the first of them
  std::array<std::uint8_t, BITMAPARRAY_SIZE_IN_BYTES> bitmap{};
  std::array<EntryState, MAX_ENTRIES> entries{};
  // Items in entry order: one for every entry that is not empty and not a
  // data entry of an item before it.
  std::vector<Item> items;
  // Entries whose 32 bytes are all 0xFF, as an entry never written is.
  std::bitset<MAX_ENTRIES> blank_entries;
};

struct ImageView {
  std::size_t size = 0;            // bytes read
  std::vector<PageView> pages;     // every whole page, in image order
  std::size_t trailing_bytes = 0;  // bytes after the last whole page
};

// Whole pages in `image`, and the bytes after the last of them.
inline std::size_t page_count(std::span<const std::uint8_t> image) {
  return image.size() / PAGE_SIZE;
}
inline std::size_t trailing_bytes(std::span<const std::uint8_t> image) {
  return image.size() % PAGE_SIZE;
}

// Reads page `index` of a plain image into `view`, reusing the storage it
// holds, so that reading page after page allocates next to nothing. Throws
// std::out_of_range when the image has no whole page `index`; otherwise only
// std::bad_alloc.
void read_page(std::span<const std::uint8_t> image, std::size_t index, PageView& view);

// Every page of a plain image at once. Throws only std::bad_alloc; what is
// kept is bounded by the image's size, but is many times it for an image of
// one-entry items: read large images page by page instead.
ImageView read_image(std::span<const std::uint8_t> image);

// decrypt_image on a copy of `image`, keeping bytes after the last whole
// slot, then read_image; throws as decrypt_image does.
ImageView read_encrypted_image(std::span<const std::uint8_t> image, const EncryptionKey& key);

}  // namespace kelp
