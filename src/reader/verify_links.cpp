#include <algorithm>
#include <map>
#include <set>

#include "reader/verifier.hpp"
#include "reader/write_order.hpp"

namespace kelp {

namespace {

constexpr std::size_t MAX_ENTRIES = PageFormat::PAGE_PARAMS.max_entries;
constexpr std::size_t LAST_ENTRY = MAX_ENTRIES - 1;

bool same_key(const Item& a, const Item& b) {
  return a.ns == b.ns && a.key == b.key;
}

std::size_t last_entry(const Item& item) {
  return item.entry + item.span - 1;
}

bool starts_next_page(const Item& previous, const Item& item) {
  return item.page == previous.page + 1 && item.entry == 0 && last_entry(previous) == LAST_ENTRY;
}

std::uint16_t chunk_size(const Item& item) {
  return std::get<StoredData>(item.value).size;
}

bool is_namespace_entry(const Item& item) {
  return item.ns == 0 && item.type() == ItemType::U8;
}

std::uint64_t namespace_value(const Item& item) {
  return std::get<std::uint64_t>(item.value);
}

}  // namespace

// Generator mode: a page is left with free entries only when the next
// page's first item would not have fitted there; an empty page is followed
// by empty pages.
void Verifier::check_page_advance() {
  for (const Item* item : checked_) {
    if (item->entry != 0 || item->page == 0) continue;
    const std::size_t before = written_[item->page - 1];
    if (before == MAX_ENTRIES) continue;
    const bool starts_item = item->type() == ItemType::BLOB_DATA
                                 ? item->chunk_index == 0
                                 : item->type() != ItemType::BLOB_IDX;
    const bool single_page = item->type() == ItemType::SZ || item->type() == ItemType::BLOB;
    const bool would_fit = !single_page || before + item->span < MAX_ENTRIES;
    if (starts_item && would_fit) {
      report(Severity::violation, *item,
             "starts a new page although page " + std::to_string(item->page - 1) +
                 " had room for it (" + std::to_string(MAX_ENTRIES - before) + " entries free)");
    }
  }
}

// Generator mode: chunks 0..k-1 of one namespace and key, each after the
// first at entry 0 of the page after the one the previous chunk ends, then
// the index entry right after the last chunk.
void Verifier::check_blob_chains_strict() {
  const Item* last_chunk = nullptr;
  std::size_t count = 0;
  std::uint64_t total = 0;
  const auto unclosed = [&] {
    report(Severity::violation, *last_chunk,
           "blob chunks 0.." + std::to_string(count - 1) + " are not closed by an index entry");
  };
  for (const Item* item : checked_) {
    if (item->type() == ItemType::BLOB_DATA) {
      if (item->chunk_index == 0) {
        if (last_chunk != nullptr) unclosed();
      } else if (last_chunk == nullptr || !same_key(*item, *last_chunk) ||
                 item->chunk_index != count) {
        report(Severity::violation, *item,
               "chunk " + std::to_string(item->chunk_index) + " does not follow chunk " +
                   std::to_string(item->chunk_index - 1) + " of its key");
        last_chunk = nullptr;
        continue;
      } else if (!starts_next_page(*last_chunk, *item)) {
        report(Severity::violation, *item,
               "chunk " + std::to_string(item->chunk_index) +
                   " does not start the page after a page its previous chunk fills");
      }
      if (item->chunk_index == 0) count = total = 0;
      ++count;
      total += chunk_size(*item);
      last_chunk = item;
    } else if (item->type() == ItemType::BLOB_IDX) {
      check_index_closes(*item, last_chunk, count, total);
      last_chunk = nullptr;
    } else if (last_chunk != nullptr) {
      unclosed();
      last_chunk = nullptr;
    }
  }
  if (last_chunk != nullptr) unclosed();
}

void Verifier::check_index_closes(const Item& index, const Item* last_chunk, std::size_t count,
                                  std::uint64_t total) {
  if (last_chunk == nullptr || !same_key(index, *last_chunk)) {
    report(Severity::violation, index,
           "blob index does not follow chunks of its namespace and key");
    return;
  }
  const bool follows =
      (index.page == last_chunk->page && index.entry == last_entry(*last_chunk) + 1) ||
      starts_next_page(*last_chunk, index);
  if (!follows) report(Severity::violation, index, "blob index is not right after its last chunk");
  const auto& header = std::get<BlobIndex>(index.value);
  if (header.chunk_count != count) {
    report(Severity::violation, index,
           "chunk count " + std::to_string(header.chunk_count) + ", but " + std::to_string(count) +
               " chunks precede it");
  }
  if (header.total_size != total) {
    report(Severity::violation, index,
           "total size " + std::to_string(header.total_size) + ", but its chunks hold " +
               std::to_string(total) + " bytes");
  }
}

// Device mode: every blob index finds its chunks (the latest of each number
// written before it) and their sizes add up; chunks no index claims are what
// an interrupted blob write leaves.
void Verifier::check_blob_chains_device() {
  std::set<const Item*> blob_items;
  for (const Item* item : checked_) {
    if (item->type() == ItemType::BLOB_DATA || item->type() == ItemType::BLOB_IDX) {
      blob_items.insert(item);
    }
  }
  if (blob_items.empty()) return;
  std::map<std::pair<std::uint8_t, std::string>, std::vector<const Item*>> chunks_seen;
  std::set<const Item*> claimed;
  for (const Item* item : items_in_write_order(view_)) {
    if (blob_items.count(item) == 0) continue;
    if (item->type() == ItemType::BLOB_DATA) {
      chunks_seen[{item->ns, item->key}].push_back(item);
    } else if (item->type() == ItemType::BLOB_IDX) {
      claim_chunks(*item, chunks_seen[{item->ns, item->key}], claimed);
    }
  }
  for (const Item* item : checked_) {
    if (item->type() != ItemType::BLOB_DATA || claimed.count(item) != 0) continue;
    report(Severity::note, *item,
           "chunk " + std::to_string(item->chunk_index) +
               " belongs to no blob index: a blob write that did not finish");
  }
}

void Verifier::claim_chunks(const Item& index, const std::vector<const Item*>& chunks,
                            std::set<const Item*>& claimed) {
  const auto& header = std::get<BlobIndex>(index.value);
  std::uint64_t total = 0;
  for (std::size_t n = 0; n < header.chunk_count; ++n) {
    const std::size_t number = header.chunk_start + n;
    const auto found = std::find_if(chunks.rbegin(), chunks.rend(), [&](const Item* chunk) {
      return chunk->chunk_index == number;
    });
    if (found == chunks.rend()) {
      report(Severity::violation, index,
             "chunk " + std::to_string(number) + " of the blob's " +
                 std::to_string(header.chunk_count) + " is missing");
      return;
    }
    claimed.insert(*found);
    total += chunk_size(**found);
  }
  if (header.total_size != total) {
    report(Severity::violation, index,
           "total size " + std::to_string(header.total_size) + ", but its chunks hold " +
               std::to_string(total) + " bytes");
  }
}

// Generator mode: namespace entries number 1, 2, 3, ... and an item's
// namespace index is at most the number declared before it. Items written
// before the first declaration carry namespace 0, so a U8 item in namespace
// 0 is a declaration only from the first one on: the last namespace-0 items
// before the first item of a declared namespace, with values 1..k.
void Verifier::check_namespaces_strict() {
  const auto first_named = std::find_if(checked_.begin(), checked_.end(),
                                        [](const Item* item) { return item->ns != 0; });
  if (first_named == checked_.end()) return;  // no namespace in use: nothing to number
  const std::vector<const Item*> leading(checked_.begin(), first_named);
  std::uint64_t declared = 0;
  if (!leading.empty() && is_namespace_entry(*leading.back())) {
    const std::uint64_t k = namespace_value(*leading.back());
    if (k >= 1 && k <= leading.size()) {
      bool numbered = true;
      for (std::size_t j = 0; j < k; ++j) {
        const Item& item = *leading[leading.size() - k + j];
        numbered = numbered && is_namespace_entry(item) && namespace_value(item) == j + 1;
      }
      if (numbered) declared = k;
    }
  }
  for (auto it = first_named; it != checked_.end(); ++it) {
    const Item& item = **it;
    if (item.ns != 0) {
      if (item.ns > declared) {
        report(Severity::violation, item,
               "namespace index " + std::to_string(item.ns) + ", but only " +
                   std::to_string(declared) + " namespaces are declared before it");
      }
    } else if (!is_namespace_entry(item)) {
      report(Severity::violation, item, "item in namespace 0 after namespaces are in use");
    } else if (namespace_value(item) != ++declared) {
      report(Severity::violation, item,
             "namespace entry numbers " + std::to_string(namespace_value(item)) + ", expected " +
                 std::to_string(declared));
    }
  }
}

// Device mode: a device may declare namespaces at any time, with any free
// index; but every index in use is declared, and once only.
void Verifier::check_namespaces_device() {
  const std::vector<Namespace> namespaces = read_namespaces(view_);
  std::map<std::uint8_t, const Namespace*> declared;
  for (const Namespace& ns : namespaces) {
    const auto [at, fresh] = declared.emplace(ns.index, &ns);
    if (fresh) continue;
    const PageView& page = view_.pages[ns.page];
    findings_.push_back(
        {Severity::violation, ns.page, ns.entry, entry_offset(page.index, ns.entry), ns.name,
         "namespace index " + std::to_string(ns.index) + " is declared again (first at page " +
             std::to_string(at->second->page) + " entry " + std::to_string(at->second->entry) +
             ")"});
  }
  for (const Item* item : checked_) {
    if (item->ns == 0 || declared.count(item->ns) != 0) continue;
    report(Severity::violation, *item,
           "namespace index " + std::to_string(item->ns) + " is not declared");
  }
  // Only namespace entries are written to namespace 0 once namespaces are in use.
  std::vector<std::vector<const Item*>> checked_by_page(view_.pages.size());
  for (const Item* item : checked_) checked_by_page[item->page].push_back(item);
  bool named = false;
  for (const PageView* page : pages_in_write_order(view_)) {
    for (const Item* item : checked_by_page[page->index]) {
      named = named || item->ns != 0;
      if (named && item->ns == 0 && !is_namespace_entry(*item)) {
        report(Severity::violation, *item, "item in namespace 0 after namespaces are in use");
      }
    }
  }
}

}  // namespace kelp
