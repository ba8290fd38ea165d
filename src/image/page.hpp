// One regular page of the image while it is being filled. Entries are
// written strictly in order from entry 0 and never changed; the page knows its
// own number and, when the image is encrypted, the cipher its entries pass
// through. It encrypts them when its bytes are asked for, all the entries
// written since in one cipher call, rather than one entry at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "format/little_endian.hpp"
#include "kelp/errors.hpp"
#include "kelp/format.hpp"

namespace kelp {

class EntryCipher;

using Entry = std::array<std::uint8_t, SINGLE_ENTRY_SIZE>;

class Page {
 public:
  // A fresh ACTIVE page. With a cipher, every written entry is encrypted
  // before the page's bytes leave it.
  Page(std::uint32_t page_num, std::uint8_t version, const EntryCipher* cipher = nullptr);

  // The one passage of entry bytes into the page: `count` entries from
  // `entry_num` on. A short last entry keeps 0xFF after its bytes, and is
  // encrypted with them.
  void write_entry_to_buf(std::span<const std::uint8_t> bytes, std::size_t count);

  // Whether a one-entry item (an integer, a namespace, a blob index) fits:
  // it may take the page's last entry.
  bool fits_one_entry_item() const { return entry_num_ < MAX_ENTRIES; }
  // Whether a header entry and the data entries of `value_size` bytes fit:
  // such an item must end at entry 124 or earlier.
  bool fits_single_page_item(std::size_t value_size) const;

  // A one-entry item; PageFullError unless fits_one_entry_item().
  void write_item_entry(Entry& entry);
  // A header entry and the data entries of `value`, all on this page;
  // PageFullError unless fits_single_page_item(value.size()).
  void write_single_page_entry(Entry& entry, std::span<const std::uint8_t> value);
  // One chunk of a version-2 blob: a BLOB_DATA header entry and the data
  // entries of `chunk`, which must fit the room behind the header entry.
  void write_chunk(Entry& entry, std::span<const std::uint8_t> chunk, std::size_t chunk_index);

  // Bytes that fit in the entries behind one header entry: (free - 1) x 32.
  std::size_t tailroom() const;
  std::size_t entry_num() const { return entry_num_; }
  std::size_t free_entries() const { return MAX_ENTRIES - entry_num_; }
  std::uint32_t number() const { return number_; }

  std::uint32_t state() const { return get_u32(page_buf_, HEADER_STATE_OFFSET); }
  void set_state(std::uint32_t state) { put_u32(page_buf_, HEADER_STATE_OFFSET, state); }
  // The page as it goes into the image: with a cipher, every written entry
  // encrypted (those written since the last call, here, in one call).
  // Throws std::runtime_error on a cipher failure.
  std::span<const std::uint8_t, PAGE_SIZE> get_data() const;

  // The header of page `page_num` in state ACTIVE, CRC filled in.
  static std::array<std::uint8_t, HEADER_SIZE> make_header(std::uint32_t page_num,
                                                           std::uint8_t version);
  // Fills in the entry CRC (bytes 4..7) and returns the entry.
  static Entry& set_entry_crc(Entry& entry);

 private:
  // Marks entry `entry_num_` written in the bitmap and in the page buffer.
  void mark_entry_written();

  std::uint32_t number_;
  std::size_t entry_num_ = 0;  // entries written, and the next free entry
  const EntryCipher* cipher_;
  std::array<std::uint8_t, BITMAPARRAY_SIZE_IN_BYTES> bitmap_array_;
  // Entries from `encrypted_entries_` on are plaintext still; they become
  // ciphertext the next time the page's bytes are asked for.
  mutable std::size_t encrypted_entries_ = 0;
  mutable std::array<std::uint8_t, PAGE_SIZE> page_buf_;
};

// A header entry with the namespace index, chunk index CHUNK_ANY and the key
// (at most 15 bytes), the rest 0xFF.
Entry prepare_entry(std::string_view key, std::uint8_t namespace_index, ItemType type);

}  // namespace kelp
