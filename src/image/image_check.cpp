/*
 * Checks a whole partition image against the page format and returns every rule it breaks as a
 * message instead of stopping at the first. ImageChecker first validates the length and the
 * reserved last page and settles the version every page must carry. It then checks each regular
 * page's header, entry bitmap and unwritten entries, and walks the page's items into one list in
 * image order. Cross-page rules run over that list afterwards: the point at which a new page
 * starts, blob chunk chains and their index entries, and namespace numbering. Page-level checks
 * therefore always finish before chain and namespace checks see the items.
 */
#include "kelp/image_check.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "kelp/format.hpp"

namespace kelp {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t MAX_ENTRIES = PageFormat::PAGE_PARAMS.max_entries;
constexpr std::size_t LAST_ENTRY = MAX_ENTRIES - 1;
constexpr std::size_t ENTRY_SIZE = PageFormat::SINGLE_ENTRY_SIZE;
constexpr std::size_t MAX_OLD_BLOB_SIZE = PageFormat::PAGE_PARAMS.max_old_blob_size;

// Zero-padded upper-case hex with a 0x prefix; 24 bytes hold the widest 64-bit value and its
// terminator.
std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// An empty span counts as all 0xFF.
bool all_ff(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// One item met by the walk, in image order; `head` is its header entry.
struct Item {
  std::size_t page;
  std::size_t entry;
  // Number of entries the item occupies: its header entry plus any data entries.
  std::size_t span;
  ItemType type;
  Bytes head;

  std::uint8_t ns() const { return head[PageFormat::ENTRY_NS_OFFSET]; }
  std::uint8_t chunk_index() const { return head[PageFormat::ENTRY_CHUNK_INDEX_OFFSET]; }
  // An item at entry 5 with span 3 ends at entry 7.
  std::size_t last_entry() const { return entry + span - 1; }
  // Key bytes up to the first zero of the key field.
  std::string_view key() const {
    const auto field = head.subspan(PageFormat::ENTRY_KEY_OFFSET, PageFormat::ENTRY_KEY_SIZE);
    // A key field with no zero byte yields all its bytes, which check_key then reports as too
    // long.
    const auto end = std::find(field.begin(), field.end(), 0);
    return {reinterpret_cast<const char*>(field.data()),
            static_cast<std::size_t>(end - field.begin())};
  }
  // Chunks and index entries of one blob must agree on both namespace and key.
  bool same_key(const Item& other) const { return ns() == other.ns() && key() == other.key(); }
};

// Key text for messages, with bytes outside printable ASCII as \xNN.
std::string printable(std::string_view key) {
  std::string text;
  for (const char c : key) {
    const auto byte = static_cast<std::uint8_t>(c);
    // The backtick and the backslash are escaped as well, since messages quote keys in backticks;
    // so "a`b" prints as a\x60b.
    if (byte >= 0x20 && byte < 0x7F && c != '`' && c != '\\') {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

std::string where(std::size_t page, std::size_t entry) {
  return "page " + std::to_string(page) + " entry " + std::to_string(entry);
}

// Names the page, the entry and the printable key of the item.
std::string where(const Item& item) {
  return where(item.page, item.entry) + " (key `" + printable(item.key()) + "`)";
}

class ImageChecker {
 public:
  ImageChecker(Bytes image, std::optional<std::uint8_t> version)
      : image_(image), requested_(version) {}

  std::vector<std::string> run() {
    // Without whole pages no offset can be trusted, so this is the only violation reported for
    // such an image.
    if (image_.empty() || image_.size() % PAGE_SIZE != 0) {
      report("image: length " + std::to_string(image_.size()) +
             " is not a non-zero multiple of 4096");
      return violations_;
    }
    const std::size_t pages = image_.size() / PAGE_SIZE;
    // The last page is the reserved one, so every page before it is a regular page.
    regular_pages_ = pages - 1;
    if (regular_pages_ == 0)
      report("image: one page only; no regular page before the reserved one");
    check_reserved_page(pages - 1);
    settle_version();
    for (std::size_t p = 0; p < regular_pages_; ++p) {
      check_header(p);
      // The bitmap's count of written entries limits both the unwritten-entry check and the item
      // walk, and is kept for check_page_advance.
      const std::size_t written = check_bitmap(p);
      written_.push_back(written);
      check_unwritten(p, written);
      walk_items(p, written);
    }
    // These three run only after every page has been walked, since they compare items across
    // pages.
    check_page_advance();
    check_blob_chains();
    check_namespaces();
    return violations_;
  }

 private:
  Bytes page(std::size_t p) const { return image_.subspan(p * PAGE_SIZE, PAGE_SIZE); }
  Bytes entry(std::size_t p, std::size_t e) const {
    // Entry e starts FIRST_ENTRY_OFFSET + e * ENTRY_SIZE bytes into its page.
    return page(p).subspan(PageFormat::FIRST_ENTRY_OFFSET + e * ENTRY_SIZE, ENTRY_SIZE);
  }
  void report(std::string message) { violations_.push_back(std::move(message)); }

  void check_reserved_page(std::size_t p) {
    const Bytes bytes = page(p);
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](auto b) { return b != 0xFF; });
    if (first == bytes.end()) return;
    // One message per reserved page: the count of bytes that are not 0xFF and the offset of the
    // first.
    const auto count = std::count_if(bytes.begin(), bytes.end(), [](auto b) { return b != 0xFF; });
    report("page " + std::to_string(p) + " (reserved): " + std::to_string(count) +
           " bytes are not 0xFF, the first at offset " + std::to_string(first - bytes.begin()));
  }

  static bool is_version(std::uint8_t byte) {
    return byte == PageFormat::VERSION1 || byte == PageFormat::VERSION2;
  }

  // The version every page must carry: the requested one, else page 0's.
  void settle_version() {
    // A requested byte that is neither version is reported and then ignored in favour of page 0's
    // byte.
    if (requested_ && !is_version(*requested_)) {
      report("image: requested version byte " + hex(*requested_, 2) +
             " is neither VERSION1 (0xFF) nor VERSION2 (0xFE)");
    } else if (requested_) {
      version_ = requested_;
      return;
    }
    // If page 0's byte is not a known version either, version_ stays empty. Pages are then checked
    // only for a known byte, and the version-dependent type checks pass every item.
    if (regular_pages_ > 0 && is_version(page(0)[PageFormat::HEADER_VERSION_OFFSET])) {
      version_ = page(0)[PageFormat::HEADER_VERSION_OFFSET];
    }
  }

  void check_header(std::size_t p) {
    const Bytes header = page(p).first(PageFormat::HEADER_SIZE);
    const std::string at = "page " + std::to_string(p) + ": ";
    const std::uint32_t state = get_u32(header, PageFormat::HEADER_STATE_OFFSET);
    // The builder closes every regular page as FULL, so an image it wrote shows no other state.
    if (state != PageFormat::FULL) report(at + "state word " + hex(state, 8) + " is not FULL");
    const std::uint32_t sequence = get_u32(header, PageFormat::HEADER_SEQUENCE_OFFSET);
    // Page p must carry sequence number p, matching the builder's numbering from 0.
    if (sequence != p) {
      report(at + "sequence number " + std::to_string(sequence) + ", expected " +
             std::to_string(p));
    }
    const std::uint8_t version = header[PageFormat::HEADER_VERSION_OFFSET];
    if (!is_version(version)) {
      report(at + "version byte " + hex(version, 2) + " is neither VERSION1 nor VERSION2");
    } else if (version_ && version != *version_) {
      report(at + "version byte " + hex(version, 2) + " differs from the image's " +
             hex(*version_, 2));
    }
    // The bytes between the version byte and the CRC field.
    const Bytes reserved =
        header.subspan(PageFormat::HEADER_VERSION_OFFSET + 1,
                       PageFormat::HEADER_CRC_OFFSET - PageFormat::HEADER_VERSION_OFFSET - 1);
    if (!all_ff(reserved)) report(at + "reserved header bytes 9..27 are not all 0xFF");
    const std::uint32_t stored = get_u32(header, PageFormat::HEADER_CRC_OFFSET);
    // The stored CRC covers only the header bytes from HEADER_CRC_BEGIN to HEADER_CRC_END.
    const std::uint32_t computed = crc32(header.subspan(
        PageFormat::HEADER_CRC_BEGIN, PageFormat::HEADER_CRC_END - PageFormat::HEADER_CRC_BEGIN));
    if (stored != computed) {
      report(at + "header CRC " + hex(stored, 8) + " does not match " + hex(computed, 8));
    }
  }

  // Pairs must read written (2) for entries 0..n-1 and empty (3) after; returns n.
  std::size_t check_bitmap(std::size_t p) {
    const Bytes bitmap =
        page(p).subspan(PageFormat::BITMAPARRAY_OFFSET, PageFormat::BITMAPARRAY_SIZE_IN_BYTES);
    const auto pair = [&](std::size_t e) {
      // Four 2-bit pairs per byte, lowest bits first: entry 5 is bits 2..3 of byte 1.
      return static_cast<std::uint8_t>(bitmap[e / 4] >> (2 * (e % 4)) & 3);
    };
    std::size_t written = 0;
    while (written < MAX_ENTRIES && pair(written) == PageFormat::ENTRY_WRITTEN) ++written;
    std::size_t misplaced = 0;
    std::optional<std::size_t> first;
    // Written entries must form a prefix, so any pair after it that is not empty is counted, and
    // all of them are reported in one message.
    for (std::size_t e = written; e < MAX_ENTRIES; ++e) {
      if (pair(e) == PageFormat::ENTRY_EMPTY) continue;
      ++misplaced;
      if (!first) first = e;
    }
    if (first) {
      report("page " + std::to_string(p) + ": bitmap pair of entry " + std::to_string(*first) +
             " is " + std::to_string(pair(*first)) + ", not 3 (empty), after " +
             std::to_string(written) + " written entries (" + std::to_string(misplaced) +
             " such pairs)");
    }
    // The last bitmap byte's bits that map to no entry must be set.
    if ((bitmap.back() & PageFormat::BITMAP_UNUSED_BITS) != PageFormat::BITMAP_UNUSED_BITS) {
      report("page " + std::to_string(p) + ": bitmap bits 252..255 are not all set");
    }
    return written;
  }

  void check_unwritten(std::size_t p, std::size_t written) {
    std::size_t dirty = 0;
    std::optional<std::size_t> first;
    for (std::size_t e = written; e < MAX_ENTRIES; ++e) {
      // Entries outside the written prefix must still be erased, that is, all 0xFF.
      if (all_ff(entry(p, e))) continue;
      ++dirty;
      if (!first) first = e;
    }
    if (first) {
      report(where(p, *first) + ": entry not marked written holds bytes other than 0xFF (" +
             std::to_string(dirty) + " such entries in the page)");
    }
  }

  // Walks the items of entries 0..written-1; stops at the first whose type
  // or span leaves the rest of the page without structure.
  void walk_items(std::size_t p, std::size_t written) {
    for (std::size_t e = 0; e < written;) {
      const Bytes head = entry(p, e);
      const std::uint8_t code = head[PageFormat::ENTRY_TYPE_OFFSET];
      if (!is_known_type(code)) {
        report(where(p, e) + ": unknown type code " + hex(head[PageFormat::ENTRY_TYPE_OFFSET], 2) +
               "; rest of the page not checked");
        return;
      }
      const std::size_t span = head[PageFormat::ENTRY_SPAN_OFFSET];
      // A span of 0 would never advance e, and a span past the written prefix would read unwritten
      // entries, so either one ends this page's walk.
      if (span == 0 || e + span > written) {
        report(where(p, e) + ": span " + std::to_string(span) + " does not fit the " +
               std::to_string(written) + " written entries; rest of the page not checked");
        return;
      }
      const Item item{p, e, span, static_cast<ItemType>(code), head};
      check_item(item);
      // Only items that pass the structural tests enter items_ for the cross-page checks.
      items_.push_back(item);
      e += span;
    }
  }

  void check_item(const Item& item) {
    const std::uint32_t stored = get_u32(item.head, PageFormat::ENTRY_CRC_OFFSET);
    // The header CRC is checked for every item, whatever its type.
    const std::uint32_t computed = entry_crc(item.head);
    if (stored != computed) {
      report(where(item) + ": entry CRC " + hex(stored, 8) + " does not match " + hex(computed, 8));
    }
    // Only blob chunks carry a real chunk index; every other item must hold CHUNK_ANY.
    if (item.type != ItemType::BLOB_DATA && item.chunk_index() != PageFormat::CHUNK_ANY) {
      report(where(item) + ": chunk index " + hex(item.chunk_index(), 2) + " is not CHUNK_ANY");
    }
    check_key(item);
    check_type_for_version(item);
    if (is_primitive(item.type)) {
      check_primitive(item);
    } else if (item.type == ItemType::BLOB_IDX) {
      check_blob_index(item);
    } else {
      check_varlen(item);
    }
  }

  void check_key(const Item& item) {
    const Bytes field = item.head.subspan(PageFormat::ENTRY_KEY_OFFSET, PageFormat::ENTRY_KEY_SIZE);
    const std::size_t length = item.key().size();
    // Here the length can only exceed MAX_KEY_LENGTH when the field has no zero byte at all.
    if (length > PageFormat::MAX_KEY_LENGTH) {
      report(where(item) + ": key field holds 16 non-zero bytes; a key has at most 15");
    } else if (!std::all_of(field.begin() + length, field.end(), [](auto b) { return b == 0; })) {
      report(where(item) + ": key field has non-zero bytes after the key's terminating zero");
    }
  }

  void check_type_for_version(const Item& item) {
    const bool chunked = item.type == ItemType::BLOB_DATA || item.type == ItemType::BLOB_IDX;
    // An empty version_ equals neither byte, so the version rules are skipped when no version was
    // settled.
    if (version_ == PageFormat::VERSION1 && chunked) {
      report(where(item) + ": chunked blob item in a version-1 image");
    } else if (version_ == PageFormat::VERSION2 && item.type == ItemType::BLOB) {
      report(where(item) + ": single-page BLOB item in a version-2 image");
    }
  }

  void check_primitive(const Item& item) {
    if (item.span != 1)
      report(where(item) + ": primitive item with span " + std::to_string(item.span));
    // The data bytes past the type's width must be 0xFF, as the builder's integer writer leaves
    // them.
    const Bytes unused =
        item.head.subspan(PageFormat::ENTRY_DATA_OFFSET + primitive_width(item.type));
    if (!all_ff(unused)) {
      report(where(item) + ": data bytes after the " + std::to_string(primitive_width(item.type)) +
             "-byte value are not 0xFF");
    }
  }

  void check_blob_index(const Item& item) {
    if (item.span != 1) report(where(item) + ": blob index with span " + std::to_string(item.span));
    // Chunks always start at chunk 0, so any other start is reported.
    if (item.head[PageFormat::BLOB_IDX_CHUNK_START_OFFSET] != 0) {
      report(where(item) + ": blob index chunk start " +
             std::to_string(item.head[PageFormat::BLOB_IDX_CHUNK_START_OFFSET]) + " is not 0");
    }
    if (!all_ff(item.head.subspan(PageFormat::BLOB_IDX_CHUNK_START_OFFSET + 1))) {
      report(where(item) + ": blob index reserved bytes 30..31 are not 0xFF");
    }
  }

  void check_varlen(const Item& item) {
    // The data size is a u16, followed by two reserved bytes.
    const std::size_t size = get_u16(item.head, PageFormat::VARLEN_SIZE_OFFSET);
    if (!all_ff(item.head.subspan(PageFormat::VARLEN_SIZE_OFFSET + 2, 2))) {
      report(where(item) + ": reserved bytes 26..27 are not 0xFF");
    }
    // Chunks may fill a page to its last entry; strings and single-page blobs may not.
    if (item.type != ItemType::BLOB_DATA) check_single_page_item(item, size);
    // The data is read only when the span matches the size, which keeps the read inside the item's
    // own written entries.
    if (item.span != 1 + data_entries_for(size)) {
      report(where(item) + ": span " + std::to_string(item.span) + " does not suit data size " +
             std::to_string(size) + "; data not checked");
      return;
    }
    const Bytes data = image_.subspan(
        item.page * PAGE_SIZE + PageFormat::FIRST_ENTRY_OFFSET + (item.entry + 1) * ENTRY_SIZE,
        (item.span - 1) * ENTRY_SIZE);
    const std::uint32_t stored = get_u32(item.head, PageFormat::VARLEN_CRC_OFFSET);
    // The CRC covers exactly `size` bytes; the padding in the last data entry is checked apart
    // from it.
    const std::uint32_t computed = crc32(data.first(size));
    if (stored != computed) {
      report(where(item) + ": data CRC " + hex(stored, 8) + " does not match " + hex(computed, 8));
    }
    if (!all_ff(data.subspan(size))) {
      report(where(item) + ": bytes after the data in its last data entry are not 0xFF");
    }
    // A string must end in a zero byte, so a string of size 0 is reported too.
    if (item.type == ItemType::SZ && (size == 0 || data[size - 1] != 0)) {
      report(where(item) + ": string value does not end in a zero byte");
    }
  }

  // Strings and version-1 blobs hold at most 1984 bytes and never take the
  // page's last entry, which the writer keeps for items that may end there.
  void check_single_page_item(const Item& item, std::size_t size) {
    if (size > MAX_OLD_BLOB_SIZE) {
      report(where(item) + ": data size " + std::to_string(size) + " exceeds " +
             std::to_string(MAX_OLD_BLOB_SIZE));
    }
    // The page's last entry stays free for items allowed to end there, so a single-page item may
    // not take it.
    if (item.last_entry() == LAST_ENTRY) {
      report(where(item) + ": single-page item takes the page's last entry");
    }
  }

  // A page is left with free entries only when the next page's first item
  // would not have fitted there; an empty page is followed by empty pages.
  void check_page_advance() {
    for (const Item& item : items_) {
      // Only items at entry 0 of pages after the first can have started a page early.
      if (item.entry != 0 || item.page == 0) continue;
      const std::size_t before = written_[item.page - 1];
      // A full previous page always explains a new page.
      if (before == MAX_ENTRIES) continue;
      // Later chunks and index entries continue a blob and may start a page whatever room was
      // left; chunk 0 and every non-blob item start an item of their own.
      const bool starts_item = item.type == ItemType::BLOB_DATA ? item.chunk_index() == 0
                                                                : item.type != ItemType::BLOB_IDX;
      const bool single_page = item.type == ItemType::SZ || item.type == ItemType::BLOB;
      // A single-page item must also leave the last entry free. With before = MAX_ENTRIES - 3, a
      // span of 3 would not have fitted there, but a span of 2 would, which is reported.
      const bool would_fit = !single_page || before + item.span < MAX_ENTRIES;
      if (starts_item && would_fit) {
        report(where(item) + ": starts a new page although page " + std::to_string(item.page - 1) +
               " had room for it (" + std::to_string(MAX_ENTRIES - before) + " entries free)");
      }
    }
  }

  // Chunks 0..k-1 of one namespace and key, each after the first at entry 0
  // of the page after the one the previous chunk ends, then the index entry.
  void check_blob_chains() {
    std::optional<Item> last_chunk;
    std::size_t count = 0;
    std::uint64_t total = 0;
    const auto unclosed = [&] {
      report(where(*last_chunk) + ": blob chunks 0.." + std::to_string(count - 1) +
             " are not closed by an index entry");
    };
    for (const Item& item : items_) {
      if (item.type == ItemType::BLOB_DATA) {
        // Chunk 0 opens a new chain, and any chain still open is reported as unclosed first.
        if (item.chunk_index() == 0) {
          if (last_chunk) unclosed();
        } else if (!last_chunk || !item.same_key(*last_chunk) || item.chunk_index() != count) {
          report(where(item) + ": chunk " + std::to_string(item.chunk_index()) +
                 " does not follow chunk " + std::to_string(item.chunk_index() - 1) +
                 " of its key");
          last_chunk.reset();
          continue;
        } else if (!starts_next_page(*last_chunk, item)) {
          report(where(item) + ": chunk " + std::to_string(item.chunk_index()) +
                 " does not start the page after a page its previous chunk fills");
        }
        // The count and total restart for chunk 0 and then grow with each accepted chunk, to be
        // compared with the index entry.
        if (item.chunk_index() == 0) count = total = 0;
        ++count;
        total += get_u16(item.head, PageFormat::VARLEN_SIZE_OFFSET);
        last_chunk = item;
      } else if (item.type == ItemType::BLOB_IDX) {
        // An index entry closes whatever chain is open, after check_index_closes has compared it.
        check_index_closes(item, last_chunk, count, total);
        last_chunk.reset();
      } else if (last_chunk) {
        // Any other item before the index entry leaves the chain unclosed.
        unclosed();
        last_chunk.reset();
      }
    }
    // A chain still open at the end of the image is reported too.
    if (last_chunk) unclosed();
  }

  static bool starts_next_page(const Item& previous, const Item& item) {
    // The previous chunk must have ended at the page's last entry, and the next item must sit at
    // entry 0 of the following page.
    return item.page == previous.page + 1 && item.entry == 0 && previous.last_entry() == LAST_ENTRY;
  }

  void check_index_closes(const Item& index, const std::optional<Item>& last_chunk,
                          std::size_t count, std::uint64_t total) {
    // Without an open chain of the same namespace and key, the count and total are not compared.
    if (!last_chunk || !index.same_key(*last_chunk)) {
      report(where(index) + ": blob index does not follow chunks of its namespace and key");
      return;
    }
    // The index entry sits right after its last chunk on the same page, or at entry 0 of the next
    // page when that chunk filled its page.
    const bool follows =
        (index.page == last_chunk->page && index.entry == last_chunk->last_entry() + 1) ||
        starts_next_page(*last_chunk, index);
    if (!follows) report(where(index) + ": blob index is not right after its last chunk");
    // The stored count and total must equal what the chain summed, chunk by chunk.
    const std::size_t stored_count = index.head[PageFormat::BLOB_IDX_CHUNK_COUNT_OFFSET];
    if (stored_count != count) {
      report(where(index) + ": chunk count " + std::to_string(stored_count) + ", but " +
             std::to_string(count) + " chunks precede it");
    }
    const std::uint32_t stored_total = get_u32(index.head, PageFormat::BLOB_IDX_SIZE_OFFSET);
    if (stored_total != total) {
      report(where(index) + ": total size " + std::to_string(stored_total) +
             ", but its chunks hold " + std::to_string(total) + " bytes");
    }
  }

  static bool is_namespace_entry(const Item& item) {
    // Matches the builder's declaration form: a U8 item in namespace 0.
    return item.ns() == 0 && item.type == ItemType::U8;
  }
  static std::uint8_t namespace_value(const Item& item) {
    return item.head[PageFormat::ENTRY_DATA_OFFSET];
  }

  // Namespace entries number 1, 2, 3, ... and an item's namespace index is
  // at most the number declared before it. Items written before the first
  // declaration carry namespace 0, so a U8 item in namespace 0 is a
  // declaration only from the first one on: the last namespace-0 items
  // before the first item of a declared namespace, with values 1..k.
  void check_namespaces() {
    const auto first_named =
        std::find_if(items_.begin(), items_.end(), [](const Item& item) { return item.ns() != 0; });
    // Without any item in a declared namespace, namespace-0 U8 items are ordinary values, and
    // nothing is checked.
    if (first_named == items_.end()) return;  // no namespace in use: nothing to number
    std::vector<const Item*> leading;
    for (auto it = items_.begin(); it != first_named; ++it) leading.push_back(&*it);
    std::size_t declared = 0;
    if (!leading.empty() && is_namespace_entry(*leading.back())) {
      // For example, leading items [x, ns1, ns2] with values 1 and 2 give k = 2, and the last two
      // are numbered 1, 2, so 2 namespaces count as declared.
      const std::size_t k = namespace_value(*leading.back());
      // If k exceeds the number of leading items or the run is misnumbered, declared stays 0, and
      // every later named item is reported.
      if (k >= 1 && k <= leading.size()) {
        bool numbered = true;
        for (std::size_t j = 0; j < k; ++j) {
          const Item& item = *leading[leading.size() - k + j];
          numbered = numbered && is_namespace_entry(item) && namespace_value(item) == j + 1;
        }
        if (numbered) declared = k;
      }
    }
    for (auto it = first_named; it != items_.end(); ++it) {
      if (it->ns() != 0) {
        if (it->ns() > declared) {
          report(where(*it) + ": namespace index " + std::to_string(it->ns()) + ", but only " +
                 std::to_string(declared) + " namespaces are declared before it");
        }
      } else if (!is_namespace_entry(*it)) {
        // After the first named item, namespace 0 may only hold further declarations.
        report(where(*it) + ": item in namespace 0 after namespaces are in use");
      } else if (namespace_value(*it) != ++declared) {
        report(where(*it) + ": namespace entry numbers " + std::to_string(namespace_value(*it)) +
               ", expected " + std::to_string(declared));
      }
    }
  }

  Bytes image_;
  // The version the caller asked for, if any; it is used only when it is a known byte.
  std::optional<std::uint8_t> requested_;
  // The version every page must carry, or empty when none could be settled.
  std::optional<std::uint8_t> version_;
  std::size_t regular_pages_ = 0;
  // Filled in page order, so index p is page p.
  std::vector<std::size_t> written_;  // entries written, per regular page
  // Every structurally valid item of every regular page, in image order.
  std::vector<Item> items_;
  std::vector<std::string> violations_;
};

}  // namespace

std::vector<std::string> check_image(std::span<const std::uint8_t> image,
                                     std::optional<std::uint8_t> version) {
  // A new checker runs for each call, and an empty result means no rule was broken.
  return ImageChecker(image, version).run();
}

}  // namespace kelp
