/*
 * Writes a JSON dump of a partition image: a document header from open_document, then a "pages"
 * array with one object per page holding its header fields, a letter per entry, the stray entry
 * numbers and an "items" array. write_dump_json reads pages one at a time into a single reused
 * PageView and appends each page to the JsonOut text, calling maybe_flush after every page. One
 * DumpIndex is shared by all items and must be asked in image order, which the nested page and
 * item loops give. With a partition offset, every page and item also gets a file_offset of that
 * base plus its image offset.
 */
#include <algorithm>

#include "kelp/reader_report.hpp"
#include "reader/dump_support.hpp"
#include "reader/json_support.hpp"
#include "reader/value_text.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace kelp {

namespace {

// One letter per entry: w written, e empty, x erased, i illegal (pair 1).
std::string entry_states(const PageView& page) {
  // Every letter starts as 'e', so the empty case below needs no assignment.
  std::string states(MAX_ENTRIES, 'e');
  for (std::size_t e = 0; e < MAX_ENTRIES; ++e) {
    switch (page.entries[e]) {
      case EntryState::written:
        states[e] = 'w';
        break;
      case EntryState::erased:
        states[e] = 'x';
        break;
      case EntryState::illegal:
        states[e] = 'i';
        break;
      case EntryState::empty:
        break;
    }
  }
  return states;
}

void put_data(ObjectWriter& json, const Item& item, const StoredData& data) {
  json.number("size", std::uint64_t{data.size});
  json.boolean("data_crc_good", data.crc_good());
  // Text needs the whole value, at least one byte and a final NUL, which is dropped; size > 0 also
  // keeps data.size - 1 from wrapping. Example: size 6 holding "hello" and NUL gives value
  // "hello".
  const bool is_text =
      item.type() == ItemType::SZ && data.complete() && data.size > 0 && data.bytes.back() == 0;
  if (is_text) {
    const std::string_view value(reinterpret_cast<const char*>(data.bytes.data()), data.size - 1);
    json.text_with_hex("value", value, "value_hex");
    return;
  }
  // bytes can be shorter than data.size when the value ran past its span, so the excerpt is
  // bounded by the bytes actually held.
  const std::size_t shown = std::min(data.bytes.size(), BLOB_EXCERPT_SIZE);
  json.text("excerpt_hex", hex_bytes(std::span(data.bytes).first(shown)));
}

// Only the alternative held is written; an unknown type (monostate) adds no value fields.
void put_value(ObjectWriter& json, const Item& item) {
  if (const auto* number = std::get_if<std::uint64_t>(&item.value)) {
    json.number("value", *number);
  } else if (const auto* number = std::get_if<std::int64_t>(&item.value)) {
    json.number("value", *number);
  } else if (const auto* data = std::get_if<StoredData>(&item.value)) {
    put_data(json, item, *data);
  } else if (const auto* index = std::get_if<BlobIndex>(&item.value)) {
    json.number("total_size", std::uint64_t{index->total_size});
    json.number("chunk_count", std::uint64_t{index->chunk_count});
    json.number("chunk_start", std::uint64_t{index->chunk_start});
  }
}

// Offsets in the file beside those in the image, when the image lies
// within a larger file.
using FileBase = std::optional<std::uint64_t>;

void write_item(std::string& out, const Item& item, DumpIndex& index, FileBase file_base) {
  ObjectWriter json(out);
  json.number("entry", std::uint64_t{item.entry});
  json.number("offset", item.offset);
  if (file_base) json.number("file_offset", *file_base + item.offset);
  json.text("state", to_string(item.state));
  json.number("namespace", std::uint64_t{item.ns});
  // type is null for codes type_name does not know, while type_code below always gives the raw
  // byte.
  const char* type = type_name(item.type_code);
  if (type != nullptr) {
    json.text("type", type);
  } else {
    json.null("type");
  }
  json.number("type_code", std::uint64_t{item.type_code});
  json.number("span", std::uint64_t{item.span});
  json.number("chunk_index", std::uint64_t{item.chunk_index});
  json.text_with_hex("key", item.key, "key_hex");
  json.boolean("crc_good", item.crc_good());
  // Both lookups move DumpIndex cursors forward, so items must arrive here in page and entry
  // order.
  if (const auto declared = index.declares(item)) {
    json.number("declares_namespace", std::uint64_t{*declared});
  }
  if (const auto standing = index.standing(item)) json.text("standing", to_string(*standing));
  put_value(json, item);
}

// Pages and items are written one by one, so a large image never becomes
// one document in memory.
void write_page(std::string& out, const PageView& page, DumpIndex& index, FileBase file_base) {
  ObjectWriter json(out);
  json.number("page", std::uint64_t{page.index});
  json.number("offset", page.offset);
  if (file_base) json.number("file_offset", *file_base + page.offset);
  json.boolean("blank", page.blank);
  json.text("state", to_string(page.state));
  json.number("state_word", std::uint64_t{page.header.state_word});
  json.number("sequence", std::uint64_t{page.header.sequence});
  json.number("version_byte", std::uint64_t{page.header.version});
  json.boolean("header_crc_good", page.header.crc_good());
  json.text("entry_states", entry_states(page));
  // Stray entries are those marked empty in the bitmap whose bytes are not all 0xFF; they are
  // written as a raw JSON array of entry numbers.
  std::string& stray = json.nested("stray_entries");
  stray += '[';
  bool first = true;
  for (std::size_t e = 0; e < MAX_ENTRIES; ++e) {
    if (page.entries[e] != EntryState::empty || page.blank_entries[e]) continue;
    if (!first) stray += ',';
    first = false;
    stray += std::to_string(e);
  }
  stray += ']';
  std::string& items = json.nested("items");
  items += '[';
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    if (i > 0) items += ',';
    write_item(items, page.items[i], index, file_base);
  }
  items += ']';
}

}  // namespace

void write_dump_json(std::ostream& out, std::span<const std::uint8_t> image, const Content& content,
                     std::optional<std::uint64_t> partition_offset) {
  DumpIndex index(content);
  JsonOut json(out);
  // The document object opened here stays open through the pages array and is closed by the final
  // "]}\n".
  json.text() = open_document("kelp-partition-dump", image, partition_offset);
  json.text() += ",\"pages\":[";
  // One PageView serves every page, so its storage is reused instead of reallocated.
  PageView page;
  for (std::size_t p = 0; p < page_count(image); ++p) {
    if (p > 0) json.text() += ',';
    read_page(image, p, page);
    write_page(json.text(), page, index, partition_offset);
    // Between pages JsonOut may pass the built-up text to out, so memory does not grow with the
    // image.
    json.maybe_flush();
  }
  json.text() += "]}\n";
}

}  // namespace kelp
