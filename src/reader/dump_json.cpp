#include "kelp/reader_report.hpp"
#include "reader/dump_support.hpp"
#include "reader/json_support.hpp"
#include "reader/value_text.hpp"

namespace kelp {

namespace {

constexpr std::size_t MAX_ENTRIES = PageFormat::PAGE_PARAMS.max_entries;

// One letter per entry: w written, e empty, x erased, i illegal (pair 1).
std::string entry_states(const PageView& page) {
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

void put_data(Json& json, const Item& item, const StoredData& data) {
  json["size"] = data.size;
  json["data_crc_good"] = data.crc_good();
  const bool is_text =
      item.type() == ItemType::SZ && data.complete() && data.size > 0 && data.bytes.back() == 0;
  if (is_text) {
    put_text(json, "value", std::string(data.bytes.begin(), data.bytes.end() - 1));
    return;
  }
  const std::size_t shown = std::min(data.bytes.size(), BLOB_EXCERPT_SIZE);
  json["excerpt_hex"] = hex_text(std::span(data.bytes).first(shown));
}

void put_value(Json& json, const Item& item) {
  if (const auto* number = std::get_if<std::uint64_t>(&item.value)) {
    json["value"] = *number;
  } else if (const auto* number = std::get_if<std::int64_t>(&item.value)) {
    json["value"] = *number;
  } else if (const auto* data = std::get_if<StoredData>(&item.value)) {
    put_data(json, item, *data);
  } else if (const auto* index = std::get_if<BlobIndex>(&item.value)) {
    json["total_size"] = index->total_size;
    json["chunk_count"] = index->chunk_count;
    json["chunk_start"] = index->chunk_start;
  }
}

Json item_json(const Item& item, const DumpIndex& index) {
  Json json;
  json["entry"] = item.entry;
  json["offset"] = item.offset;
  json["state"] = to_string(item.state);
  json["namespace"] = item.ns;
  const char* type = type_name(item.type_code);
  json["type"] = type != nullptr ? Json(type) : Json(nullptr);
  json["type_code"] = item.type_code;
  json["span"] = item.span;
  json["chunk_index"] = item.chunk_index;
  put_text(json, "key", item.key);
  json["crc_good"] = item.crc_good();
  if (const auto declared = index.declares(item)) json["declares_namespace"] = *declared;
  if (const auto standing = index.standing(item)) json["standing"] = to_string(*standing);
  put_value(json, item);
  return json;
}

Json page_head(const PageView& page) {
  Json json;
  json["page"] = page.index;
  json["offset"] = page.offset;
  json["blank"] = page.blank;
  json["state"] = to_string(page.state);
  json["state_word"] = page.header.state_word;
  json["sequence"] = page.header.sequence;
  json["version_byte"] = page.header.version;
  json["header_crc_good"] = page.header.crc_good();
  json["entry_states"] = entry_states(page);
  Json stray = Json::array();
  for (std::size_t e = 0; e < MAX_ENTRIES; ++e) {
    if (page.entries[e] == EntryState::empty && !page.blank_entries[e]) stray.push_back(e);
  }
  json["stray_entries"] = std::move(stray);
  return json;
}

// Pages and items are written one by one, so a large image never becomes
// one document tree in memory.
void write_page(std::ostream& out, const PageView& page, const DumpIndex& index) {
  std::string head = page_head(page).dump();
  head.pop_back();  // reopen the object for its items
  out << head << ",\"items\":[";
  bool first = true;
  for (const Item& item : page.items) {
    if (!first) out << ',';
    first = false;
    write_json(out, item_json(item, index));
  }
  out << "]}";
}

}  // namespace

void write_dump_json(std::ostream& out, const ImageView& view, const Content& content) {
  const DumpIndex index(content);
  std::string head = document_head("kelp-partition-dump", view).dump();
  head.pop_back();
  out << head << ",\"pages\":[";
  for (std::size_t p = 0; p < view.pages.size(); ++p) {
    if (p > 0) out << ',';
    write_page(out, view.pages[p], index);
  }
  out << "]}\n";
}

}  // namespace kelp
