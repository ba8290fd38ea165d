#include "kelp/page.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "encodings.hpp"
#include "kelp/builder.hpp"
#include "kelp/errors.hpp"
#include "kelp/text.hpp"

namespace kelp {

namespace {

constexpr std::size_t MAX_ENTRIES = Page::PAGE_PARAMS.max_entries;
constexpr std::size_t MAX_OLD_BLOB_SIZE = Page::PAGE_PARAMS.max_old_blob_size;

// Header entry with namespace index, chunk index CHUNK_ANY and the key; the
// rest 0xFF. The builder refuses long keys; this keeps them out of the entry.
Entry prepare_entry(std::string_view key, unsigned namespace_index) {
  if (key.size() > Page::MAX_KEY_LENGTH) {
    throw std::invalid_argument("Error: key `" + std::string(key) + "` is longer than 15 bytes");
  }
  if (namespace_index > 0xFF) {
    throw std::out_of_range("Error: namespace index " + std::to_string(namespace_index) +
                            " of key `" + std::string(key) + "` does not fit in one byte");
  }
  Entry entry;
  entry.fill(0xFF);
  entry[Page::ENTRY_NS_OFFSET] = static_cast<std::uint8_t>(namespace_index);
  entry[Page::ENTRY_CHUNK_INDEX_OFFSET] = Page::CHUNK_ANY;
  std::fill_n(entry.begin() + Page::ENTRY_KEY_OFFSET, Page::ENTRY_KEY_SIZE, 0);
  std::copy(key.begin(), key.end(), entry.begin() + Page::ENTRY_KEY_OFFSET);
  return entry;
}

bool fits_primitive(const DecimalInteger& value, const PrimitiveEncoding& encoding) {
  if (value.beyond_64_bits) return false;
  const unsigned bits = encoding.width * 8;
  if (!encoding.is_signed) {
    const std::uint64_t max = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    return value.magnitude <= max || (value.negative && value.magnitude == 0);
  }
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // |min|; max is limit - 1
  return value.negative ? value.magnitude <= limit : value.magnitude < limit;
}

std::string range_text(const PrimitiveEncoding& encoding) {
  const unsigned bits = encoding.width * 8;
  if (!encoding.is_signed) {
    return "0.." + std::to_string(bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1);
  }
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);
  return "-" + std::to_string(limit) + ".." + std::to_string(limit - 1);
}

std::uint64_t twos_complement(const DecimalInteger& value) {
  return value.negative ? ~value.magnitude + 1 : value.magnitude;
}

}  // namespace

Page::Page(std::uint32_t page_num, std::uint8_t version, bool is_rsrv_page)
    : version(version), is_rsrv_page_(is_rsrv_page) {
  page_buf.fill(0xFF);
  bitmap_array.fill(0xFF);
  if (!is_rsrv_page) {
    bitmap_array = create_bitmap_array();
    set_header(page_num, version);
  }
}

void Page::set_header(std::uint32_t page_num, std::uint8_t version) {
  std::array<std::uint8_t, HEADER_SIZE> header;
  header.fill(0xFF);
  put_u32(header, HEADER_STATE_OFFSET, ACTIVE);
  put_u32(header, HEADER_SEQUENCE_OFFSET, page_num);
  header[HEADER_VERSION_OFFSET] = version;
  const auto covered =
      std::span(header).subspan(HEADER_CRC_BEGIN, HEADER_CRC_END - HEADER_CRC_BEGIN);
  put_u32(header, HEADER_CRC_OFFSET, crc32(covered));
  std::copy(header.begin(), header.end(), page_buf.begin());
}

std::array<std::uint8_t, Page::BITMAPARRAY_SIZE_IN_BYTES> Page::create_bitmap_array() {
  std::array<std::uint8_t, BITMAPARRAY_SIZE_IN_BYTES> bitmap;
  bitmap.fill(0xFF);
  return bitmap;
}

void Page::write_bitmaparray() {
  const std::size_t bit = 2 * entry_num;
  bitmap_array[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
  std::copy(bitmap_array.begin(), bitmap_array.end(), page_buf.begin() + BITMAPARRAY_OFFSET);
}

void Page::write_entry_to_buf(std::span<const std::uint8_t> bytes, std::size_t count,
                              const KELP& builder) {
  if (entry_num + count > MAX_ENTRIES || bytes.size() > count * SINGLE_ENTRY_SIZE) {
    throw std::logic_error("Page overflow!!");
  }
  const auto dest = std::span(page_buf).subspan(FIRST_ENTRY_OFFSET + entry_num * SINGLE_ENTRY_SIZE,
                                                count * SINGLE_ENTRY_SIZE);
  if (builder.encrypt) {
    encrypt_data(bytes, count, builder, dest);
  } else {
    std::copy(bytes.begin(), bytes.end(), dest.begin());
  }
  for (std::size_t i = 0; i < count; ++i) {
    write_bitmaparray();
    ++entry_num;
  }
}

void Page::encrypt_data(std::span<const std::uint8_t> bytes, std::size_t count, const KELP& builder,
                        std::span<std::uint8_t> out) const {
  if (!builder.encr_key) throw std::logic_error("Error: encryption is on but no key is set");
  const std::uint64_t base =
      static_cast<std::uint64_t>(builder.page_num) * PAGE_SIZE + FIRST_ENTRY_OFFSET;
  for (std::size_t k = 0; k < count; ++k) {
    Entry piece;
    piece.fill(0xFF);
    const auto from = bytes.subspan(std::min(bytes.size(), k * SINGLE_ENTRY_SIZE));
    std::copy_n(from.begin(), std::min(from.size(), SINGLE_ENTRY_SIZE), piece.begin());
    const std::uint64_t offset = base + SINGLE_ENTRY_SIZE * (entry_num + k);
    builder.encr_key->transform(piece, offset,
                                out.subspan(k * SINGLE_ENTRY_SIZE, SINGLE_ENTRY_SIZE));
  }
}

Entry& Page::set_crc_header(Entry& entry) {
  put_u32(entry, ENTRY_CRC_OFFSET, entry_crc(entry));
  return entry;
}

void Page::write_primitive_data(std::string_view key, const DecimalInteger& value,
                                std::string_view encoding, unsigned namespace_index,
                                const KELP& builder) {
  if (entry_num >= MAX_ENTRIES) throw PageFullError();
  const auto type = find_primitive_encoding(encoding);
  if (!type) {
    throw std::invalid_argument("Error: `" + std::string(encoding) +
                                "` is not an integer encoding (key `" + std::string(key) + "`)");
  }
  if (!fits_primitive(value, *type)) {
    throw std::out_of_range("Error: value `" + excerpt(value.text) + "` of key `" +
                            std::string(key) + "` is out of range for " + std::string(encoding) +
                            " (" + range_text(*type) + ")");
  }
  Entry entry = prepare_entry(key, namespace_index);
  entry[ENTRY_TYPE_OFFSET] = static_cast<std::uint8_t>(type->type);
  entry[ENTRY_SPAN_OFFSET] = 1;
  const std::uint64_t bits = twos_complement(value);
  for (unsigned i = 0; i < type->width; ++i) {
    entry[ENTRY_DATA_OFFSET + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  write_entry_to_buf(set_crc_header(entry), 1, builder);
}

void Page::write_varlen_data(std::string_view key, std::span<const std::uint8_t> value,
                             std::string_view encoding, unsigned namespace_index, KELP& builder) {
  const std::size_t datalen = value.size();
  const bool is_string = encoding == "string";
  const bool single_page = version == VERSION1 || is_string;
  if (datalen > MAX_OLD_BLOB_SIZE && single_page) {
    throw InputError(" Input File: Size (" + std::to_string(datalen) +
                     ") exceeds max allowed length `" + std::to_string(MAX_OLD_BLOB_SIZE) +
                     "` bytes for key `" + std::string(key) + "`.");
  }
  const std::size_t data_entry_count = data_entries_for(datalen);
  const std::size_t total_entry_count = data_entry_count + 1;
  if (entry_num >= MAX_ENTRIES) throw PageFullError();
  if (single_page && entry_num + total_entry_count >= MAX_ENTRIES) throw PageFullError();

  Entry entry = prepare_entry(key, namespace_index);
  entry[ENTRY_TYPE_OFFSET] = static_cast<std::uint8_t>(is_string ? ItemType::SZ : ItemType::BLOB);
  if (single_page) {
    entry[ENTRY_SPAN_OFFSET] = static_cast<std::uint8_t>(total_entry_count);
    write_single_page_entry(entry, value, datalen, data_entry_count, builder);
  } else {
    write_varlen_binary_data(entry, value, datalen, builder);
  }
}

void Page::write_single_page_entry(Entry& entry, std::span<const std::uint8_t> value,
                                   std::size_t datalen, std::size_t data_entry_count,
                                   const KELP& builder) {
  put_u16(entry, VARLEN_SIZE_OFFSET, static_cast<std::uint16_t>(datalen));
  put_u32(entry, VARLEN_CRC_OFFSET, crc32(value.first(datalen)));
  write_entry_to_buf(set_crc_header(entry), 1, builder);
  write_entry_to_buf(value.first(datalen), data_entry_count, builder);
}

namespace {

// Chunks a blob of `data_size` bytes needs when its first chunk has `tailroom` bytes.
std::size_t chunks_needed(std::size_t data_size, std::size_t tailroom) {
  if (data_size <= tailroom) return 1;
  return 1 + (data_size - tailroom + PageFormat::MAX_CHUNK_SIZE - 1) / PageFormat::MAX_CHUNK_SIZE;
}

}  // namespace

void Page::write_varlen_binary_data(Entry& entry, std::span<const std::uint8_t> value,
                                    std::size_t data_size, KELP& builder) {
  if (entry_num >= MAX_ENTRIES) throw std::logic_error("Page overflow!!");
  const std::size_t first_tailroom = (MAX_ENTRIES - entry_num - 1) * SINGLE_ENTRY_SIZE;
  const std::size_t chunks = chunks_needed(data_size, first_tailroom);
  if (chunks > MAX_CHUNKS) {
    throw InputError(" Input File: Size (" + std::to_string(data_size) + ") of key `" +
                     std::string(reinterpret_cast<const char*>(&entry[ENTRY_KEY_OFFSET])) +
                     "` needs " + std::to_string(chunks) + " chunks; a blob may have at most " +
                     std::to_string(MAX_CHUNKS) + ".");
  }
  const std::uint8_t chunk_start = 0;
  std::size_t chunk_count = 0;
  std::size_t offset = 0;
  std::size_t remaining_size = data_size;
  Page* page = this;
  while (true) {
    if (page->entry_num >= MAX_ENTRIES) throw std::logic_error("Page overflow!!");
    const std::size_t tailroom = (MAX_ENTRIES - page->entry_num - 1) * SINGLE_ENTRY_SIZE;
    const std::size_t chunk_size = std::min(tailroom, remaining_size);
    remaining_size -= chunk_size;
    const auto chunk = value.subspan(offset, chunk_size);

    entry[ENTRY_TYPE_OFFSET] = static_cast<std::uint8_t>(ItemType::BLOB_DATA);
    entry[ENTRY_SPAN_OFFSET] = static_cast<std::uint8_t>(data_entries_for(chunk_size) + 1);
    entry[ENTRY_CHUNK_INDEX_OFFSET] = static_cast<std::uint8_t>(chunk_start + chunk_count);
    put_u16(entry, VARLEN_SIZE_OFFSET, static_cast<std::uint16_t>(chunk_size));
    put_u32(entry, VARLEN_CRC_OFFSET, crc32(chunk));
    page->write_entry_to_buf(set_crc_header(entry), 1, builder);
    page->write_entry_to_buf(chunk, data_entries_for(chunk_size), builder);
    ++chunk_count;

    if (remaining_size > 0 || tailroom - chunk_size < SINGLE_ENTRY_SIZE) {
      page = &builder.create_new_page();
    }
    offset += chunk_size;
    if (remaining_size == 0) break;
  }
  std::fill(entry.begin() + ENTRY_DATA_OFFSET, entry.end(), 0xFF);
  entry[ENTRY_TYPE_OFFSET] = static_cast<std::uint8_t>(ItemType::BLOB_IDX);
  entry[ENTRY_SPAN_OFFSET] = 1;
  entry[ENTRY_CHUNK_INDEX_OFFSET] = CHUNK_ANY;
  put_u32(entry, BLOB_IDX_SIZE_OFFSET, static_cast<std::uint32_t>(data_size));
  entry[BLOB_IDX_CHUNK_COUNT_OFFSET] = static_cast<std::uint8_t>(chunk_count);
  entry[BLOB_IDX_CHUNK_START_OFFSET] = chunk_start;
  page->write_entry_to_buf(set_crc_header(entry), 1, builder);
}

}  // namespace kelp
