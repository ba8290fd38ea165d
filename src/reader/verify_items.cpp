/*
 * Checks one decoded item at a time, and writes the note for an erased item. check_item is the
 * entry point. It checks the entry CRC, the chunk index, the key and whether the type suits the
 * image version, then hands the item to the primitive, blob index or variable-length check
 * according to its type; those checks compare reserved and padding bytes against 0xFF. Each
 * violation goes out through report with the item's page, entry, offset and key. check_erased gets
 * the decoded content through current_record, which reads it the first time it is needed and
 * indexes its current records by namespace and key.
 */
#include <algorithm>

#include "format/entries.hpp"
#include "reader/verifier.hpp"

namespace kelp {

namespace {

// Index of a page's last entry, used by the single-page rule.
constexpr std::size_t LAST_ENTRY = MAX_ENTRIES - 1;

// True for an empty span as well.
bool all_ff(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// Offsets are into the item's own 32-byte header entry, not into the page.
std::span<const std::uint8_t> field(const Item& item, std::size_t offset, std::size_t size) {
  return std::span(item.raw).subspan(offset, size);
}

}  // namespace

void Verifier::check_item(const Item& item) {
  // A bad CRC is reported, but the other checks still run on the same bytes.
  if (!item.crc_good()) {
    report(Severity::violation, item,
           "entry CRC " + hex_number(item.stored_crc, HexCase::upper, 8) + " does not match " +
               hex_number(item.computed_crc, HexCase::upper, 8));
  }
  // Only chunk entries carry a chunk number; every other type must hold CHUNK_ANY in that byte.
  if (item.type() != ItemType::BLOB_DATA && item.chunk_index != CHUNK_ANY) {
    report(Severity::violation, item,
           "chunk index " + hex_number(item.chunk_index, HexCase::upper, 2) + " is not CHUNK_ANY");
  }
  check_key(item);
  check_type_for_version(item);
  // Any type that is neither primitive nor a blob index goes to check_varlen, which reads the
  // value as StoredData.
  if (is_primitive(item.type())) {
    check_primitive(item);
  } else if (item.type() == ItemType::BLOB_IDX) {
    check_blob_index(item);
  } else {
    check_varlen(item);
  }
}

void Verifier::check_key(const Item& item) {
  const auto key_field = field(item, ENTRY_KEY_OFFSET, ENTRY_KEY_SIZE);
  // A length above MAX_KEY_LENGTH means the field has no terminating zero. Otherwise every byte
  // from the terminator to the end of the field must be zero: a key "wifi" leaves bytes 4..15, and
  // each of them must be 0.
  const std::size_t length = item.key.size();
  if (length > MAX_KEY_LENGTH) {
    report(Severity::violation, item, "key field holds 16 non-zero bytes; a key has at most 15");
  } else if (!std::all_of(key_field.begin() + static_cast<std::ptrdiff_t>(length), key_field.end(),
                          [](auto b) { return b == 0; })) {
    report(Severity::violation, item,
           "key field has non-zero bytes after the key's terminating zero");
  }
}

// version_ is the version settled before the walk. While it is unset, neither comparison with it
// holds and nothing is reported.
void Verifier::check_type_for_version(const Item& item) {
  const bool chunked = item.type() == ItemType::BLOB_DATA || item.type() == ItemType::BLOB_IDX;
  if (version_ == VERSION1 && chunked) {
    report(Severity::violation, item, "chunked blob item in a version-1 image");
  } else if (version_ == VERSION2 && item.type() == ItemType::BLOB) {
    report(Severity::violation, item, "single-page BLOB item in a version-2 image");
  }
}

// A primitive value sits at the start of the data field. A value of width bytes leaves
// ENTRY_DATA_SIZE - width bytes that must be 0xFF; a 2-byte value, for example, leaves
// ENTRY_DATA_SIZE - 2 of them.
void Verifier::check_primitive(const Item& item) {
  if (item.span != 1) {
    report(Severity::violation, item, "primitive item with span " + std::to_string(item.span));
  }
  const std::size_t width = primitive_width(item.type());
  if (!all_ff(field(item, ENTRY_DATA_OFFSET + width, ENTRY_DATA_SIZE - width))) {
    report(Severity::violation, item,
           "data bytes after the " + std::to_string(width) + "-byte value are not 0xFF");
  }
}

void Verifier::check_blob_index(const Item& item) {
  if (item.span != 1) {
    report(Severity::violation, item, "blob index with span " + std::to_string(item.span));
  }
  // check_item sends only BLOB_IDX items here, and their value holds a BlobIndex.
  const auto& index = std::get<BlobIndex>(item.value);
  if (index.chunk_start != 0) {
    report(Severity::violation, item,
           "blob index chunk start " + std::to_string(index.chunk_start) + " is not 0");
  }
  if (!all_ff(field(item, BLOB_IDX_RESERVED_OFFSET, 2))) {
    report(Severity::violation, item, "blob index reserved bytes 30..31 are not 0xFF");
  }
}

void Verifier::check_varlen(const Item& item) {
  const auto& data = std::get<StoredData>(item.value);
  if (!all_ff(field(item, VARLEN_RESERVED_OFFSET, 2))) {
    report(Severity::violation, item, "reserved bytes 26..27 are not 0xFF");
  }
  if (item.type() != ItemType::BLOB_DATA) check_single_page_item(item, data.size);
  // A variable-length item takes its header entry plus the data entries its size needs. With any
  // other span the decoded data bytes would not be the item's, so the data CRC, fill and
  // terminator checks are skipped.
  if (item.span != 1 + data_entries_for(data.size)) {
    report(Severity::violation, item,
           "span " + std::to_string(item.span) + " does not suit data size " +
               std::to_string(data.size) + "; data not checked");
    return;
  }
  if (data.stored_crc != data.computed_crc) {
    report(Severity::violation, item,
           "data CRC " + hex_number(data.stored_crc, HexCase::upper, 8) + " does not match " +
               hex_number(data.computed_crc, HexCase::upper, 8));
  }
  // fill_is_ff covers the unused tail of the last data entry.
  if (!data.fill_is_ff) {
    report(Severity::violation, item, "bytes after the data in its last data entry are not 0xFF");
  }
  // Strings are stored with their terminating zero, so a size of 0 is itself a violation. Size is
  // tested first, so back() is never called on empty bytes.
  if (item.type() == ItemType::SZ && (data.size == 0 || data.bytes.back() != 0)) {
    report(Severity::violation, item, "string value does not end in a zero byte");
  }
}

// Strings and version-1 blobs hold at most 1984 bytes. The generator never
// lets them take the page's last entry, which it keeps for items that may
// end there.
void Verifier::check_single_page_item(const Item& item, std::size_t size) {
  // Applies to strings and to single-page blobs alike.
  if (size > MAX_OLD_BLOB_SIZE) {
    report(Severity::violation, item,
           "data size " + std::to_string(size) + " exceeds " + std::to_string(MAX_OLD_BLOB_SIZE));
  }
  // Generator output only. entry + span - 1 is the item's last entry: an item at entry 10 with
  // span 3 ends at entry 12.
  if (strict() && item.entry + item.span - 1 == LAST_ENTRY) {
    report(Severity::violation, item, "single-page item takes the page's last entry");
  }
}

// An erased item is what a device leaves when it replaces or deletes a value.
void Verifier::check_erased(const Item& item) {
  std::string message = "erased";
  // Only an erased item whose CRC holds has a key worth looking up. For any other erased item the
  // note names no copy.
  const Record* later = item.crc_good() ? current_record(item.ns, item.key) : nullptr;
  if (later != nullptr) {
    message += " (superseded by the copy at page " + std::to_string(later->page) + " entry " +
               std::to_string(later->entry) + ")";
  }
  report(Severity::note, item, message);
}

// The content is read the first time a note needs it: images without erased
// items never pay for it.
const Record* Verifier::current_record(std::uint8_t ns, const StoredKey& key) {
  // Built once and kept for later calls. read_content runs over the whole image, then an IdTable
  // sized to the record count takes every record whose standing is current.
  if (!content_) {
    content_ = read_content(image_);
    const std::vector<Record>& records = content_->records();
    // The table holds record indexes only and gets a record's hash back through this, from its key
    // and namespace.
    const auto hash_of = [&](std::uint32_t id) {
      return key_hash(records[id].key, records[id].ns);
    };
    current_.emplace(records.size());
    current_->reserve(records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      if (records[i].standing == Standing::current)
        current_->insert(i, hash_of(i), hash_of, steps_);
    }
  }
  const std::vector<Record>& records = content_->records();
  // The hash of key and namespace locates candidates, and the lambda confirms both fields, since
  // different keys may share a hash.
  const std::uint32_t found = current_->find(
      key_hash(key, ns),
      [&](std::uint32_t id) { return records[id].ns == ns && records[id].key == key; }, steps_);
  // The pointer is into content_, which the verifier keeps for the rest of its life.
  return found == IdTable::NONE ? nullptr : &records[found];
}

}  // namespace kelp
