/*
 * Checks the links between items over the refs the page walk left, reading the entries back
 * through head and key_of. Generator mode takes the refs in image order. It checks that a page was
 * left with free entries only for a reason, that blob chunks are numbered in an unbroken chain
 * closed by an index whose count and size match, and that namespaces are declared 1, 2, 3 and so
 * on before they are used. Device mode follows the pages in write order, matches each blob index
 * to its chunks through a ChunkTable, and checks that every namespace index in use is declared
 * exactly once. The structural checks use refs flagged CHECKED; the declarations come from those
 * flagged SOUND.
 */
#include <algorithm>
#include <array>

#include "format/little_endian.hpp"
#include "reader/chunk_table.hpp"
#include "reader/leading_declarations.hpp"
#include "reader/verifier.hpp"
#include "reader/write_order.hpp"

namespace kelp {

namespace {

// Index of a page's last entry, for the chunk and index placement rules.
constexpr std::size_t LAST_ENTRY = MAX_ENTRIES - 1;

using Bytes = std::span<const std::uint8_t>;

// The shape of a declaration: a U8 in namespace 0. Leading items in namespace 0 can have this
// shape too, which check_namespaces_strict and declarations sort out.
bool is_namespace_entry(const ItemRef& ref) {
  return ref.ns == 0 && ref.type() == ItemType::U8;
}

}  // namespace

std::vector<std::uint32_t> Verifier::write_order() const {
  std::vector<std::uint32_t> order = pages_in_write_order(image_);
  // The reserved page of generator output is never walked.
  std::erase_if(order, [&](std::uint32_t p) { return p >= regular_pages(); });
  return order;
}

// Generator mode: a page is left with free entries only when the next
// page's first item would not have fitted there; an empty page is followed
// by empty pages.
void Verifier::check_page_advance() {
  for (const ItemRef& ref : refs_) {
    // Only a checked item at entry 0 of a page after the first can show that the previous page was
    // left early.
    if (!ref.checked() || ref.entry != 0 || ref.page == 0) continue;
    // written_ holds the written-entry count of each regular page; a full previous page leaves
    // nothing to check.
    const std::size_t before = written_[ref.page - 1];
    if (before == MAX_ENTRIES) continue;
    const Bytes entry = head(ref);
    const std::size_t span = entry[ENTRY_SPAN_OFFSET];
    // Whether the ref begins an item of its own. A chunk does so only with number 0, since later
    // chunks must start a page anyway; an index never does, as it closes a chain; every other type
    // always does.
    const bool starts_item = ref.type() == ItemType::BLOB_DATA
                                 ? entry[ENTRY_CHUNK_INDEX_OFFSET] == 0
                                 : ref.type() != ItemType::BLOB_IDX;
    const bool single_page = ref.type() == ItemType::SZ || ref.type() == ItemType::BLOB;
    // Only strings and single-page blobs must fit whole within one page, and they must also stay
    // off the last entry, hence the strict less-than. With 20 entries written, a string of span 3
    // would end at entry 22, so it would have fitted unless 22 is LAST_ENTRY or beyond. Every
    // other item would have fitted.
    const bool would_fit = !single_page || before + span < MAX_ENTRIES;
    if (starts_item && would_fit) {
      report(Severity::violation, ref,
             "starts a new page although page " + std::to_string(ref.page - 1) +
                 " had room for it (" + std::to_string(MAX_ENTRIES - before) + " entries free)");
    }
  }
}

// Generator mode: chunks 0..k-1 of one namespace and key, each after the
// first at entry 0 of the page after the one the previous chunk ends, then
// the index entry right after the last chunk.
void Verifier::check_blob_chains_strict() {
  // The state of the open chain: its last chunk, how many chunks it has and the sum of their data
  // sizes. last_chunk is null when no chain is open.
  const ItemRef* last_chunk = nullptr;
  std::size_t count = 0;
  std::uint64_t total = 0;
  const auto same_key = [&](const ItemRef& a, const ItemRef& b) {
    return a.ns == b.ns && key_of(a) == key_of(b);
  };
  const auto last_entry = [&](const ItemRef& ref) {
    return ref.entry + head(ref)[ENTRY_SPAN_OFFSET] - std::size_t{1};
  };
  const auto starts_next_page = [&](const ItemRef& previous, const ItemRef& ref) {
    // A later chunk must sit at entry 0 of the very next page, and the chunk before it must end in
    // its page's last entry.
    return ref.page == previous.page + 1 && ref.entry == 0 && last_entry(previous) == LAST_ENTRY;
  };
  const auto unclosed = [&] {
    report(Severity::violation, *last_chunk,
           "blob chunks 0.." + std::to_string(count - 1) + " are not closed by an index entry");
  };
  for (const ItemRef& ref : refs_) {
    if (!ref.checked()) continue;
    if (ref.type() == ItemType::BLOB_DATA) {
      const std::size_t number = head(ref)[ENTRY_CHUNK_INDEX_OFFSET];
      // Chunk 0 opens a new chain; any chain still open is reported unclosed first.
      if (number == 0) {
        if (last_chunk != nullptr) unclosed();
      } else if (last_chunk == nullptr || !same_key(ref, *last_chunk) || number != count) {
        report(Severity::violation, ref,
               "chunk " + std::to_string(number) + " does not follow chunk " +
                   std::to_string(number - 1) + " of its key");
        last_chunk = nullptr;
        continue;
      } else if (!starts_next_page(*last_chunk, ref)) {
        report(Severity::violation, ref,
               "chunk " + std::to_string(number) +
                   " does not start the page after a page its previous chunk fills");
      }
      // The counters restart for chunk 0 and carry on for later chunks. Chunks of 4000, 4000 and
      // 100 bytes give a count of 3 and a total of 8100.
      if (number == 0) count = total = 0;
      ++count;
      total += get_u16(head(ref), VARLEN_SIZE_OFFSET);
      last_chunk = &ref;
    } else if (ref.type() == ItemType::BLOB_IDX) {
      if (last_chunk == nullptr || !same_key(ref, *last_chunk)) {
        report(Severity::violation, ref,
               "blob index does not follow chunks of its namespace and key");
      } else {
        // The index may sit right after the last chunk's last entry in the same page or, when that
        // chunk fills its page, at entry 0 of the next page.
        const bool follows =
            (ref.page == last_chunk->page && ref.entry == last_entry(*last_chunk) + 1) ||
            starts_next_page(*last_chunk, ref);
        if (!follows) {
          report(Severity::violation, ref, "blob index is not right after its last chunk");
        }
        // Count and size are compared even when the index is misplaced.
        check_index_closes(ref, count, total);
      }
      // An index always closes the chain, whether it matched or not.
      last_chunk = nullptr;
    } else if (last_chunk != nullptr) {
      // Any other checked item ends an open chain that has no index.
      unclosed();
      last_chunk = nullptr;
    }
  }
  // A chain still open at the end of the image.
  if (last_chunk != nullptr) unclosed();
}

void Verifier::check_index_closes(const ItemRef& index, std::size_t count, std::uint64_t total) {
  const Bytes entry = head(index);
  // The chunk count is a single byte of the index entry, and the total size is a 32-bit field.
  const std::size_t chunk_count = entry[BLOB_IDX_CHUNK_COUNT_OFFSET];
  const std::uint32_t total_size = get_u32(entry, BLOB_IDX_SIZE_OFFSET);
  if (chunk_count != count) {
    report(Severity::violation, index,
           "chunk count " + std::to_string(chunk_count) + ", but " + std::to_string(count) +
               " chunks precede it");
  }
  if (total_size != total) {
    report(Severity::violation, index,
           "total size " + std::to_string(total_size) + ", but its chunks hold " +
               std::to_string(total) + " bytes");
  }
}

// Device mode: every blob index finds its chunks (the latest of each number
// written before it, taken by no other index) and their sizes add up; chunks
// no index names are what an interrupted blob write leaves.
void Verifier::check_blob_chains_device() {
  // Chunks enter the table in write order, and each index takes through the table the chunks
  // written before it. After a take, taken lists that index's chunks.
  ChunkTable table(image_);
  std::vector<const ChunkTable::Chunk*> taken;
  bool any = false;
  for (const std::uint32_t p : write_order()) {
    for (std::size_t r = page_refs_[p]; r < page_refs_[p + 1]; ++r) {
      const ItemRef& ref = refs_[r];
      if (!ref.checked()) continue;
      if (ref.type() == ItemType::BLOB_DATA) {
        table.add(ref.page, ref.entry, false, get_u16(head(ref), VARLEN_SIZE_OFFSET));
        any = true;
      } else if (ref.type() == ItemType::BLOB_IDX) {
        const Bytes entry = head(ref);
        const std::size_t count = entry[BLOB_IDX_CHUNK_COUNT_OFFSET];
        const std::uint32_t total_size = get_u32(entry, BLOB_IDX_SIZE_OFFSET);
        const ChunkTable::Outcome outcome = table.take(ref.page, ref.entry, false, taken);
        using Kind = ChunkTable::Outcome::Kind;
        // The size check runs only when the take found every chunk free; for a missing or
        // already-taken chunk the index gets one violation and the loop moves on.
        if (outcome.kind == Kind::missing) {
          report(Severity::violation, ref,
                 "chunk " + std::to_string(outcome.number) + " of the blob's " +
                     std::to_string(count) + " is missing");
          continue;
        }
        if (outcome.kind == Kind::taken_before) {
          // outcome.by holds the owning index's page above its low byte and its entry in that
          // byte: 0x0305 is page 3, entry 5.
          report(Severity::violation, ref,
                 "chunk " + std::to_string(outcome.number) +
                     " belongs to the blob whose index is at page " +
                     std::to_string(outcome.by >> 8) + " entry " +
                     std::to_string(outcome.by & 0xFF));
          continue;
        }
        std::uint64_t total = 0;
        for (const ChunkTable::Chunk* chunk : taken) total += chunk->size;
        if (total_size != total) {
          report(Severity::violation, ref,
                 "total size " + std::to_string(total_size) + ", but its chunks hold " +
                     std::to_string(total) + " bytes");
        }
      }
    }
  }
  // The table's work is added to steps_.
  steps_ += table.steps();
  // With no chunk at all there is nothing unclaimed to report.
  if (!any) return;
  std::vector<const ChunkTable::Chunk*> unclaimed;
  // Chunks whose owner is still NOBODY belong to no index. They are sorted by page and entry so
  // the notes come in image order.
  for (const ChunkTable::Chunk& chunk : table.chunks()) {
    if (chunk.taken_by == ChunkTable::NOBODY) unclaimed.push_back(&chunk);
  }
  std::sort(unclaimed.begin(), unclaimed.end(), [](const auto* a, const auto* b) {
    return std::pair(a->page, a->entry) < std::pair(b->page, b->entry);
  });
  for (const ChunkTable::Chunk* chunk : unclaimed) {
    // A ref built only for reporting: report uses its page and entry and reads the key back from
    // the image, so ns, type and flags stay zero.
    const ItemRef ref{chunk->page, chunk->entry, 0, 0, 0};
    report(Severity::note, ref,
           "chunk " + std::to_string(chunk->number) +
               " belongs to no blob index: a blob write that did not finish");
  }
}

// Generator mode: namespace entries number 1, 2, 3, ... and an item's
// namespace index is at most the number declared before it. Items written
// before the first declaration carry namespace 0, so a U8 item in namespace
// 0 is a declaration only from the first one on: the last namespace-0 items
// before the first item of a declared namespace, with values 1..k.
void Verifier::check_namespaces_strict() {
  // Only checked refs, kept in image order.
  std::vector<const ItemRef*> checked;
  for (const ItemRef& ref : refs_) {
    if (ref.checked()) checked.push_back(&ref);
  }
  const auto value = [&](const ItemRef& ref) {
    return std::uint64_t{head(ref)[ENTRY_DATA_OFFSET]};
  };
  // Everything before the first item of a nonzero namespace forms the leading part.
  const auto first_named =
      std::find_if(checked.begin(), checked.end(), [](const ItemRef* ref) { return ref->ns != 0; });
  if (first_named == checked.end()) return;  // no namespace in use: nothing to number
  const std::size_t leading = static_cast<std::size_t>(first_named - checked.begin());
  std::uint64_t declared = 0;
  // The declarations, if any, are the last k leading items, where k is the value of the last one:
  // for k = 3, the last three leading items must be namespace-0 U8s holding 1, 2 and 3. Otherwise
  // nothing counts as declared, and every named item after them is reported.
  if (leading > 0 && is_namespace_entry(*checked[leading - 1])) {
    const std::uint64_t k = value(*checked[leading - 1]);
    // Keeps k within the leading part, so the first of the k items exists.
    if (k >= 1 && k <= leading) {
      bool numbered = true;
      for (std::size_t j = 0; j < k; ++j) {
        const ItemRef& ref = *checked[leading - k + j];
        numbered = numbered && is_namespace_entry(ref) && value(ref) == j + 1;
      }
      if (numbered) declared = k;
    }
  }
  // From the first named item on, a named item's index may not exceed the count declared so far,
  // and each namespace-0 item must be a further declaration.
  for (auto it = first_named; it != checked.end(); ++it) {
    const ItemRef& ref = **it;
    if (ref.ns != 0) {
      if (ref.ns > declared) {
        report(Severity::violation, ref,
               "namespace index " + std::to_string(ref.ns) + ", but only " +
                   std::to_string(declared) + " namespaces are declared before it");
      }
    } else if (!is_namespace_entry(ref)) {
      report(Severity::violation, ref, "item in namespace 0 after namespaces are in use");
    } else if (value(ref) != ++declared) {
      report(Severity::violation, ref,
             "namespace entry numbers " + std::to_string(value(ref)) + ", expected " +
                 std::to_string(declared));
    }
  }
}

// The declarations among the sound items, as read_content finds them.
std::vector<Namespace> Verifier::declarations() {
  // Each namespace takes its key as name, its page and entry, and the first data byte of its entry
  // as index; the list comes out in write order.
  std::vector<Namespace> namespaces;
  // Items before the first named one go to LeadingDeclarations, which decides which of them count;
  // settle returns their positions in refs_.
  LeadingDeclarations leading;
  bool in_leading = true;
  const auto add = [&](const ItemRef& ref) {
    namespaces.push_back({key_of(ref), ref.page, ref.entry, head(ref)[ENTRY_DATA_OFFSET], 0});
  };
  const auto settle = [&] {
    in_leading = false;
    for (const std::size_t r : leading.settle()) add(refs_[r]);
  };
  for (const std::uint32_t p : write_order()) {
    for (std::size_t r = page_refs_[p]; r < page_refs_[p + 1]; ++r) {
      const ItemRef& ref = refs_[r];
      if (!ref.sound()) continue;
      // The first sound item of a nonzero namespace ends the leading part.
      if (in_leading && ref.ns != 0) settle();
      // After the leading part, every written U8 in namespace 0 is taken as a declaration.
      const bool declaration_like = is_namespace_entry(ref) && ref.written();
      if (in_leading) {
        leading.add(ref.written(), declaration_like, head(ref)[ENTRY_DATA_OFFSET], r);
      } else if (declaration_like) {
        add(ref);
      }
    }
  }
  // An image with no named item settles its leading part at the end.
  if (in_leading) settle();
  return namespaces;
}

// Device mode: a device may declare namespaces at any time, with any free
// index; but every index in use is declared, and once only.
void Verifier::check_namespaces_device() {
  const std::vector<Namespace> namespaces = declarations();
  // Holds the first declaration of each index by index. The index is one byte, so 256 slots cover
  // every value.
  std::array<const Namespace*, 256> declared{};
  for (const Namespace& ns : namespaces) {
    const Namespace*& first = declared[ns.index];
    if (first == nullptr) {
      first = &ns;
      continue;
    }
    // Reported at the later declaration, with the name it declares; report has no overload for a
    // Namespace, so the finding is built here.
    sink_.found({Severity::violation, std::size_t{ns.page}, std::size_t{ns.entry},
                 entry_offset(ns.page, ns.entry), ns.name.str(),
                 "namespace index " + std::to_string(ns.index) +
                     " is declared again (first at page " + std::to_string(first->page) +
                     " entry " + std::to_string(first->entry) + ")"});
  }
  for (const ItemRef& ref : refs_) {
    // Namespace 0 needs no declaration.
    if (!ref.checked() || ref.ns == 0 || declared[ref.ns] != nullptr) continue;
    report(Severity::violation, ref,
           "namespace index " + std::to_string(ref.ns) + " is not declared");
  }
  // Only namespace entries are written to namespace 0 once namespaces are in use.
  bool named = false;
  // Taken in write order rather than image order, so "after" means written after.
  for (const std::uint32_t p : write_order()) {
    for (std::size_t r = page_refs_[p]; r < page_refs_[p + 1]; ++r) {
      const ItemRef& ref = refs_[r];
      if (!ref.checked()) continue;
      named = named || ref.ns != 0;
      if (named && ref.ns == 0 && !is_namespace_entry(ref)) {
        report(Severity::violation, ref, "item in namespace 0 after namespaces are in use");
      }
    }
  }
}

}  // namespace kelp
