/*
 * Decodes a flash image page by page into views holding each page's header, state, blank status,
 * bitmap copy and items. walk_page decides which entries head items and which spans were followed;
 * read_item then decodes each head entry's fields and value, taking variable-length data only from
 * followed spans. read_image reads every whole page; read_encrypted_image decrypts a copy first.
 * Also gives names for entry states, page states and type codes.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/reader.hpp"
#include "reader/large_buffer.hpp"
#include "reader/page_walk.hpp"

namespace kelp {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool all_ff(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

PageHeader read_header(Bytes page) {
  PageHeader header;
  header.state_word = get_u32(page, HEADER_STATE_OFFSET);
  header.sequence = get_u32(page, HEADER_SEQUENCE_OFFSET);
  header.version = page[HEADER_VERSION_OFFSET];
  header.stored_crc = get_u32(page, HEADER_CRC_OFFSET);
  // Computed over the header bytes so that callers can compare it with the stored CRC.
  header.computed_crc = header_crc(page.first(HEADER_SIZE));
  header.reserved_ff =
      all_ff(page.subspan(HEADER_RESERVED_BEGIN, HEADER_RESERVED_END - HEADER_RESERVED_BEGIN));
  return header;
}

ItemValue read_primitive(Bytes head, ItemType type) {
  const std::size_t width = primitive_width(type);
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < width; ++i) {
    raw |= std::uint64_t{head[ENTRY_DATA_OFFSET + i]} << (8 * i);
  }
  if (!is_signed(type)) return raw;
  // Example: width 2, raw 0xFFFE: 48 unused bits; shifting left puts the sign bit on top and the
  // arithmetic shift back gives -2.
  const unsigned unused_bits = 64 - 8 * static_cast<unsigned>(width);
  // Sign extension through the top bits of the 64-bit word.
  return static_cast<std::int64_t>(raw << unused_bits) >> unused_bits;
}

// The data bytes follow the header entry; only those of a span the walk
// followed are taken. Items then never share entries, so a damaged size or
// span never makes the items keep more bytes than the page holds. The bytes
// go into the item's old storage when it has some.
void read_data(Bytes page, Item& item, Bytes head) {
  auto* data = std::get_if<StoredData>(&item.value);
  if (data == nullptr) data = &item.value.emplace<StoredData>();
  data->size = get_u16(head, VARLEN_SIZE_OFFSET);
  data->stored_crc = get_u32(head, VARLEN_CRC_OFFSET);
  // The span counts the head entry, so span 3 leaves 2 data entries; a span not followed gives no
  // room and so no bytes.
  const std::size_t room = item.span_followed ? (item.span - 1) * SINGLE_ENTRY_SIZE : 0;
  const std::size_t data_begin = FIRST_ENTRY_OFFSET + (item.entry + 1) * SINGLE_ENTRY_SIZE;
  // A declared size larger than the room is cut to the room, which also keeps the subspan inside
  // the page.
  const Bytes bytes = page.subspan(data_begin, std::min<std::size_t>(data->size, room));
  data->bytes.assign(bytes.begin(), bytes.end());
  data->computed_crc = crc32(bytes);
  const std::size_t data_end = data_begin + bytes.size();
  // Rounds data_end up to the next entry boundary: with r = bytes.size() % SINGLE_ENTRY_SIZE,
  // SINGLE_ENTRY_SIZE - r fill bytes follow, or none when r is 0.
  const std::size_t entry_end =
      data_end + (SINGLE_ENTRY_SIZE - bytes.size() % SINGLE_ENTRY_SIZE) % SINGLE_ENTRY_SIZE;
  data->fill_is_ff = all_ff(page.subspan(data_end, entry_end - data_end));
}

void read_value(Bytes page, Item& item, Bytes head) {
  // Unknown type codes get no value.
  if (!item.known_type()) {
    item.value = std::monostate{};
    return;
  }
  const ItemType type = item.type();
  if (is_primitive(type)) {
    item.value = read_primitive(head, type);
  } else if (type == ItemType::BLOB_IDX) {
    item.value = BlobIndex{get_u32(head, BLOB_IDX_SIZE_OFFSET), head[BLOB_IDX_CHUNK_COUNT_OFFSET],
                           head[BLOB_IDX_CHUNK_START_OFFSET]};
  } else {
    read_data(page, item, head);
  }
}

void read_item(Bytes page, const PageView& view, const PageWalk& walk, std::size_t entry,
               Item& item) {
  const Bytes head = entry_bytes(page, entry);
  item.page = view.index;
  item.entry = entry;
  item.offset = entry_offset(view.index, entry);
  item.state = walk.states[entry];
  item.ns = head[ENTRY_NS_OFFSET];
  item.type_code = head[ENTRY_TYPE_OFFSET];
  item.span = head[ENTRY_SPAN_OFFSET];
  item.chunk_index = head[ENTRY_CHUNK_INDEX_OFFSET];
  const Bytes key_field = head.subspan(ENTRY_KEY_OFFSET, ENTRY_KEY_SIZE);
  item.key = StoredKey({reinterpret_cast<const char*>(key_field.data()), key_field.size()});
  std::copy(head.begin(), head.end(), item.raw.begin());
  item.stored_crc = get_u32(head, ENTRY_CRC_OFFSET);
  item.computed_crc = entry_crc(head);
  item.span_followed = walk.followed[entry];
  read_value(page, item, head);
}

void read_entries(Bytes page, PageView& view) {
  PageWalk walk;
  walk_page(page, walk);
  view.entries = walk.states;
  for (std::size_t e = 0; e < MAX_ENTRIES; ++e)
    view.blank_entries[e] = all_ff(entry_bytes(page, e));
  // resize keeps the existing Items, so read_data can reuse their data storage.
  view.items.resize(walk.count);
  for (std::size_t i = 0; i < walk.count; ++i) {
    read_item(page, view, walk, walk.heads[i], view.items[i]);
  }
}

}  // namespace

StoredKey::StoredKey(std::string_view text) {
  const std::size_t size = std::min(text.size(), CAPACITY);
  // Copying stops at the first NUL or at CAPACITY bytes.
  for (std::size_t i = 0; i < size && text[i] != 0; ++i) bytes_[i] = text[i];
}

std::size_t StoredKey::size() const {
  // The size is the position of the first NUL, or CAPACITY when the key fills the buffer without
  // one.
  const void* end = std::memchr(bytes_.data(), 0, CAPACITY);
  return end == nullptr ? CAPACITY
                        : static_cast<std::size_t>(static_cast<const char*>(end) - bytes_.data());
}

void read_page(std::span<const std::uint8_t> image, std::size_t index, PageView& view) {
  // Only whole pages count; an index past them throws.
  if (index >= page_count(image)) {
    throw std::out_of_range("the image has no page " + std::to_string(index));
  }
  const Bytes page = page_bytes(image, index);
  view.index = index;
  view.offset = std::uint64_t{index} * PAGE_SIZE;
  view.header = read_header(page);
  view.state = page_state_of(view.header.state_word);
  // first_non_ff is the offset of the first byte that is not 0xFF and non_ff_bytes counts such
  // bytes from there; both are 0 for a blank page.
  const auto first = std::find_if(page.begin(), page.end(), [](auto b) { return b != 0xFF; });
  view.blank = first == page.end();
  view.first_non_ff = view.blank ? 0 : static_cast<std::size_t>(first - page.begin());
  view.non_ff_bytes = view.blank ? 0
                                 : static_cast<std::size_t>(std::count_if(
                                       first, page.end(), [](auto b) { return b != 0xFF; }));
  std::copy_n(page.begin() + BITMAPARRAY_OFFSET, view.bitmap.size(), view.bitmap.begin());
  read_entries(page, view);
}

PageState page_state_of(std::uint32_t state_word) {
  switch (state_word) {
    case ERASED:
      return PageState::unstarted;
    case ACTIVE:
      return PageState::active;
    case FULL:
      return PageState::full;
    default:
      // Reached from FULL by clearing bits: every bit set is also set in FULL.
      return (state_word & ~FULL) == 0 ? PageState::beyond_full : PageState::invalid;
  }
}

const char* to_string(EntryState state) {
  switch (state) {
    case EntryState::erased:
      return "erased";
    case EntryState::illegal:
      return "illegal";
    case EntryState::written:
      return "written";
    case EntryState::empty:
      return "empty";
  }
  // Reached only for values outside the enumerators.
  return "?";
}

const char* to_string(PageState state) {
  switch (state) {
    case PageState::unstarted:
      return "unstarted";
    case PageState::active:
      return "ACTIVE";
    case PageState::full:
      return "FULL";
    case PageState::beyond_full:
      return "beyond FULL";
    case PageState::invalid:
      return "invalid";
  }
  return "?";
}

const char* type_name(std::uint8_t type_code) {
  // Unknown codes return before the cast to ItemType.
  if (!is_known_type(type_code)) return nullptr;
  switch (static_cast<ItemType>(type_code)) {
    case ItemType::U8:
      return "U8";
    case ItemType::I8:
      return "I8";
    case ItemType::U16:
      return "U16";
    case ItemType::I16:
      return "I16";
    case ItemType::U32:
      return "U32";
    case ItemType::I32:
      return "I32";
    case ItemType::U64:
      return "U64";
    case ItemType::I64:
      return "I64";
    case ItemType::SZ:
      return "SZ";
    case ItemType::BLOB:
      return "BLOB";
    case ItemType::BLOB_DATA:
      return "BLOB_DATA";
    case ItemType::BLOB_IDX:
      return "BLOB_IDX";
  }
  return nullptr;
}

ImageView read_image(std::span<const std::uint8_t> image) {
  ImageView view;
  view.size = image.size();
  // Bytes after the last whole page are counted but go into no page.
  view.trailing_bytes = trailing_bytes(image);
  view.pages.resize(page_count(image));
  for (std::size_t p = 0; p < view.pages.size(); ++p) read_page(image, p, view.pages[p]);
  return view;
}

ImageView read_encrypted_image(std::span<const std::uint8_t> image, const EncryptionKey& key) {
  // A copy in large pages: in small ones, its page faults cost more than
  // the decryption.
  std::vector<std::uint8_t> plain;
  reserve_large(plain, image.size());
  plain.assign(image.begin(), image.end());
  // Decryption works on the copy in place, leaving the caller's image unchanged.
  decrypt_image(plain, key, TrailingBytes::kept);
  return read_image(plain);
}

}  // namespace kelp
