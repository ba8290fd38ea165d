#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "kelp/reader_content.hpp"
#include "reader/write_order.hpp"

namespace kelp {

namespace {

bool is_declaration_like(const Item& item) {
  return item.ns == 0 && item.type_code == static_cast<std::uint8_t>(ItemType::U8) &&
         item.state == EntryState::written;
}

std::uint64_t u8_value(const Item& item) {
  return std::get<std::uint64_t>(item.value);
}

// The declarations among the sound items, in write order.
std::vector<const Item*> find_declarations(const std::vector<const Item*>& items) {
  const auto first_named =
      std::find_if(items.begin(), items.end(), [](const Item* item) { return item->ns != 0; });
  std::vector<const Item*> leading;
  for (auto it = items.begin(); it != first_named; ++it) {
    if ((*it)->state == EntryState::written) leading.push_back(*it);
  }
  std::vector<const Item*> declared;
  if (!leading.empty() && is_declaration_like(*leading.back())) {
    const std::uint64_t k = u8_value(*leading.back());
    bool numbered = k >= 1 && k <= leading.size();
    for (std::uint64_t j = 0; numbered && j < k; ++j) {
      const Item& item = *leading[leading.size() - k + j];
      numbered = is_declaration_like(item) && u8_value(item) == j + 1;
    }
    if (numbered) declared.assign(leading.end() - static_cast<std::ptrdiff_t>(k), leading.end());
  }
  for (auto it = first_named; it != items.end(); ++it) {
    if (is_declaration_like(**it)) declared.push_back(*it);
  }
  return declared;
}

bool is_sound(const Item& item) {
  if (item.state != EntryState::written && item.state != EntryState::erased) return false;
  if (!item.crc_good() || !item.known_type() || !item.span_followed) return false;
  if (const auto* data = std::get_if<StoredData>(&item.value)) return data->crc_good();
  return true;
}

Standing standing_of(const Item& item) {
  return item.state == EntryState::erased ? Standing::erased : Standing::current;
}

Record record_of(const Item& head, const Item& first) {
  Record record;
  record.ns = head.ns;
  record.key = head.key;
  record.type = head.type();
  record.page = head.page;
  record.entry = head.entry;
  record.offset = head.offset;
  record.first_page = first.page;
  record.first_entry = first.entry;
  record.standing = standing_of(head);
  return record;
}

using KeyOf = std::pair<std::uint8_t, std::string>;

struct KeyHash {
  std::size_t operator()(const KeyOf& key) const {
    return std::hash<std::string>()(key.second) * 31 + key.first;
  }
};

// The chunks met so far, by namespace and key.
using ChunksByKey = std::unordered_map<KeyOf, std::vector<const Item*>, KeyHash>;

// A version-2 blob: for each chunk index its latest chunk before the index
// entry, in the same state; nothing when a chunk is missing or the sizes do
// not add up to the total.
std::optional<Record> assemble_blob(const Item& index, const ChunksByKey& chunks_seen) {
  const auto& header = std::get<BlobIndex>(index.value);
  const auto seen = chunks_seen.find({index.ns, index.key});
  if (seen == chunks_seen.end() || header.chunk_count == 0) return std::nullopt;
  std::vector<const Item*> chunks(header.chunk_count, nullptr);
  for (const Item* item : seen->second) {
    if (item->state != index.state) continue;
    const int slot = int{item->chunk_index} - int{header.chunk_start};
    if (slot >= 0 && slot < header.chunk_count) chunks[static_cast<std::size_t>(slot)] = item;
  }
  std::vector<std::uint8_t> bytes;
  for (const Item* chunk : chunks) {
    if (chunk == nullptr) return std::nullopt;
    const auto& data = std::get<StoredData>(chunk->value).bytes;
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  if (bytes.size() != header.total_size) return std::nullopt;
  Record record = record_of(index, *chunks.front());
  record.value = std::move(bytes);
  return record;
}

Record simple_record(const Item& item) {
  Record record = record_of(item, item);
  if (const auto* data = std::get_if<StoredData>(&item.value)) {
    record.value = data->bytes;
  } else if (const auto* number = std::get_if<std::uint64_t>(&item.value)) {
    record.value = *number;
  } else {
    record.value = std::get<std::int64_t>(item.value);
  }
  return record;
}

std::size_t hash_of(std::uint8_t ns, const std::string& key) {
  std::uint64_t hash = 14695981039346656037ull ^ ns;  // FNV-1a
  for (const char c : key) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return static_cast<std::size_t>(hash ^ hash >> 29);
}

// The latest copy of each key still marked written is current. Images hold
// millions of records, so the table is open addressing over their indices,
// with no allocation per record.
void settle_standing(std::vector<Record>& records) {
  std::size_t capacity = 16;
  while (capacity < 2 * records.size()) capacity *= 2;
  constexpr std::size_t NONE = ~std::size_t{0};
  std::vector<std::size_t> latest(capacity, NONE);
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& record = records[i];
    if (record.standing == Standing::erased) continue;
    std::size_t slot = hash_of(record.ns, record.key) & (capacity - 1);
    while (latest[slot] != NONE) {
      Record& seen = records[latest[slot]];
      if (seen.ns == record.ns && seen.key == record.key) {
        seen.standing = Standing::older;
        break;
      }
      slot = (slot + 1) & (capacity - 1);
    }
    latest[slot] = i;
  }
}

// Builds the records in write order and tells whether replaying them with
// the declarations gives every record its namespace index: declarations
// number 1, 2, 3, ... and a record carries the count of declarations before it.
class RecordCollector {
 public:
  explicit RecordCollector(Content& content) : content_(content) {}

  void declaration(const Item& item) {
    in_row_order_ = in_row_order_ && u8_value(item) == ++declared_;
  }

  void item(const Item& item, std::size_t order) {
    if (item.type() == ItemType::BLOB_DATA) {
      chunks_[{item.ns, item.key}].push_back(&item);
      return;
    }
    std::optional<Record> record;
    if (item.type() == ItemType::BLOB_IDX) {
      record = assemble_blob(item, chunks_);
    } else {
      record = simple_record(item);
    }
    if (!record) return;
    record->order = order;
    if (record->standing != Standing::erased) {
      in_row_order_ = in_row_order_ && record->ns == declared_;
    }
    content_.records.push_back(std::move(*record));
  }

  bool in_row_order() const { return in_row_order_; }

 private:
  Content& content_;
  ChunksByKey chunks_;
  std::uint64_t declared_ = 0;
  bool in_row_order_ = true;
};

std::vector<const Item*> sound_items(const ImageView& view) {
  std::vector<const Item*> items;
  for (const Item* item : items_in_write_order(view)) {
    if (is_sound(*item)) items.push_back(item);
  }
  return items;
}

Namespace namespace_of(const Item& item, std::size_t order) {
  return {static_cast<std::uint8_t>(u8_value(item)), item.key, item.page, item.entry, order};
}

}  // namespace

const char* to_string(Standing standing) {
  switch (standing) {
    case Standing::current:
      return "current";
    case Standing::older:
      return "older";
    case Standing::erased:
      return "erased";
  }
  return "?";
}

const Namespace* Content::find_namespace(std::uint8_t index) const {
  const auto found = std::find_if(namespaces.rbegin(), namespaces.rend(),
                                  [&](const Namespace& ns) { return ns.index == index; });
  return found == namespaces.rend() ? nullptr : &*found;
}

std::vector<Namespace> read_namespaces(const ImageView& view) {
  std::vector<Namespace> namespaces;
  for (const Item* item : find_declarations(sound_items(view))) {
    namespaces.push_back(namespace_of(*item, 0));
  }
  return namespaces;
}

Content read_content(const ImageView& view) {
  const std::vector<const Item*> items = sound_items(view);
  const std::vector<const Item*> declared = find_declarations(items);
  const std::unordered_set<const Item*> is_declaration(declared.begin(), declared.end());
  Content content;
  content.records.reserve(items.size() - declared.size());
  RecordCollector collector(content);
  for (std::size_t order = 0; order < items.size(); ++order) {
    const Item* item = items[order];
    if (is_declaration.count(item) == 0) {
      collector.item(*item, order);
      continue;
    }
    collector.declaration(*item);
    content.namespaces.push_back(namespace_of(*item, order));
  }
  settle_standing(content.records);
  content.in_row_order = collector.in_row_order();
  return content;
}

}  // namespace kelp
