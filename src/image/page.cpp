/*
 * Builds the bytes of one image page. prepare_entry makes a header entry, and the write_ methods
 * set its span, sizes and CRCs and pass it, with any data, to write_entry_to_buf. That method
 * appends entries in order and marks each one in the bitmap, which is copied into the page buffer.
 * get_data encrypts the pending entries only when the buffer is handed out, so an entry must be
 * complete before it is written.
 */
#include "page.hpp"

#include <algorithm>
#include <stdexcept>

#include "crypto/entry_cipher.hpp"
#include "format/crc32.hpp"
#include "format/entries.hpp"
#include "format/little_endian.hpp"

namespace kelp {

namespace {}  // namespace

Entry prepare_entry(std::string_view key, std::uint8_t namespace_index, ItemType type) {
  // Callers check keys first; a long key must never run into the data field.
  if (key.size() > MAX_KEY_LENGTH) throw std::logic_error("prepare_entry: key too long");
  Entry entry;
  entry.fill(0xFF);
  entry[ENTRY_NS_OFFSET] = namespace_index;
  entry[ENTRY_TYPE_OFFSET] = static_cast<std::uint8_t>(type);
  entry[ENTRY_CHUNK_INDEX_OFFSET] = CHUNK_ANY;
  // The key field is zeroed before the copy, so a shorter key ends in zero bytes rather than the
  // 0xFF that fills the rest of the entry.
  std::fill_n(entry.begin() + ENTRY_KEY_OFFSET, ENTRY_KEY_SIZE, 0);
  std::copy(key.begin(), key.end(), entry.begin() + ENTRY_KEY_OFFSET);
  return entry;
}

Page::Page(std::uint32_t page_num, std::uint8_t version, const EntryCipher* cipher)
    : number_(page_num), cipher_(cipher) {
  page_buf_.fill(0xFF);
  bitmap_array_.fill(0xFF);
  const auto header = make_header(page_num, version);
  std::copy(header.begin(), header.end(), page_buf_.begin());
}

std::array<std::uint8_t, HEADER_SIZE> Page::make_header(std::uint32_t page_num,
                                                        std::uint8_t version) {
  std::array<std::uint8_t, HEADER_SIZE> header;
  header.fill(0xFF);
  put_u32(header, HEADER_STATE_OFFSET, ACTIVE);
  put_u32(header, HEADER_SEQUENCE_OFFSET, page_num);
  header[HEADER_VERSION_OFFSET] = version;
  // The CRC is stored last because it is computed over the header with every other field already
  // set.
  put_u32(header, HEADER_CRC_OFFSET, header_crc(header));
  return header;
}

Entry& Page::set_entry_crc(Entry& entry) {
  put_u32(entry, ENTRY_CRC_OFFSET, entry_crc(entry));
  return entry;
}

std::size_t Page::tailroom() const {
  // One free entry is kept for the header, so 3 free entries give 2 x 32 = 64 bytes; a full page
  // gives 0 instead of wrapping below zero.
  return free_entries() == 0 ? 0 : (free_entries() - 1) * SINGLE_ENTRY_SIZE;
}

void Page::mark_entry_written() {
  // Each entry owns two bitmap bits, and writing clears the lower one: entry 5 is bit 10, which is
  // bit 2 of byte 1.
  const std::size_t bit = 2 * entry_num_;
  bitmap_array_[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
  std::copy(bitmap_array_.begin(), bitmap_array_.end(), page_buf_.begin() + BITMAPARRAY_OFFSET);
}

void Page::write_entry_to_buf(std::span<const std::uint8_t> bytes, std::size_t count) {
  if (entry_num_ + count > MAX_ENTRIES || bytes.size() > count * SINGLE_ENTRY_SIZE) {
    throw std::logic_error("Page overflow!!");
  }
  const auto dest = std::span(page_buf_).subspan(
      FIRST_ENTRY_OFFSET + entry_num_ * SINGLE_ENTRY_SIZE, count * SINGLE_ENTRY_SIZE);
  std::copy(bytes.begin(), bytes.end(), dest.begin());
  for (std::size_t i = 0; i < count; ++i) {
    mark_entry_written();
    ++entry_num_;
  }
}

std::span<const std::uint8_t, PAGE_SIZE> Page::get_data() const {
  if (cipher_ != nullptr && encrypted_entries_ < entry_num_) {
    const auto plain =
        std::span(page_buf_).subspan(FIRST_ENTRY_OFFSET + encrypted_entries_ * SINGLE_ENTRY_SIZE,
                                     (entry_num_ - encrypted_entries_) * SINGLE_ENTRY_SIZE);
    // Only the entries written since the last call are transformed, in place and in one call, from
    // the offset of the first of them; the header and bitmap stay plaintext. Advancing
    // encrypted_entries_ keeps a second call from encrypting them twice.
    cipher_->transform(plain, entry_offset(number_, encrypted_entries_), plain);
    encrypted_entries_ = entry_num_;
  }
  return page_buf_;
}

// With entry_num_ e and d data entries, the item covers entries e to e + d, and requiring e + d +
// 1 < MAX_ENTRIES leaves at least one entry free behind it.
bool Page::fits_single_page_item(std::size_t value_size) const {
  // Only primitives, chunks and blob indices may take the page's last entry.
  return entry_num_ + data_entries_for(value_size) + 1 < MAX_ENTRIES;
}

void Page::write_item_entry(Entry& entry) {
  if (!fits_one_entry_item()) throw PageFullError();
  entry[ENTRY_SPAN_OFFSET] = 1;
  write_entry_to_buf(set_entry_crc(entry), 1);
}

void Page::write_single_page_entry(Entry& entry, std::span<const std::uint8_t> value) {
  if (!fits_single_page_item(value.size())) throw PageFullError();
  const std::size_t data_entry_count = data_entries_for(value.size());
  const std::size_t total_entry_count = data_entry_count + 1;
  entry[ENTRY_SPAN_OFFSET] = static_cast<std::uint8_t>(total_entry_count);
  put_u16(entry, VARLEN_SIZE_OFFSET, static_cast<std::uint16_t>(value.size()));
  put_u32(entry, VARLEN_CRC_OFFSET, crc32(value));
  // The header entry's CRC is set after its span, size and value CRC, so the stored CRC reflects
  // them; the header goes first because entries only append.
  write_entry_to_buf(set_entry_crc(entry), 1);
  write_entry_to_buf(value, data_entry_count);
}

void Page::write_chunk(Entry& entry, std::span<const std::uint8_t> chunk, std::size_t chunk_index) {
  // An empty chunk passes the tailroom test even on a full page, so entry_num_ is checked as well;
  // overflow is a logic_error because the caller must keep the chunk within tailroom().
  if (entry_num_ >= MAX_ENTRIES || chunk.size() > tailroom()) {
    throw std::logic_error("Page overflow!!");
  }
  entry[ENTRY_TYPE_OFFSET] = static_cast<std::uint8_t>(ItemType::BLOB_DATA);
  entry[ENTRY_SPAN_OFFSET] = static_cast<std::uint8_t>(data_entries_for(chunk.size()) + 1);
  entry[ENTRY_CHUNK_INDEX_OFFSET] = static_cast<std::uint8_t>(chunk_index);
  put_u16(entry, VARLEN_SIZE_OFFSET, static_cast<std::uint16_t>(chunk.size()));
  put_u32(entry, VARLEN_CRC_OFFSET, crc32(chunk));
  write_entry_to_buf(set_entry_crc(entry), 1);
  write_entry_to_buf(chunk, data_entries_for(chunk.size()));
}

}  // namespace kelp
