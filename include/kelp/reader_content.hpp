// What an image amounts to: its namespaces and, per namespace and key, the
// values stored, the current one and those it superseded; and the values it
// cannot give although their entries are marked written.
//
//   const kelp::Content content = kelp::read_content(bytes);
//   for (const kelp::Record& record : content.records())
//     if (record.standing == kelp::Standing::current) use(record.key, content.value(record));
//
// The content owns what it holds and costs what the image holds, never what
// its bytes claim: records are 32 bytes each, value bytes are kept once (a
// blob chunk belongs to at most one blob), and reading it is linear in the
// entries of the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kelp/reader.hpp"

namespace kelp {

// A namespace declaration: a U8 item in namespace 0 whose key is the name
// and whose value is the index.
struct Namespace {
  StoredKey name;
  std::uint32_t page = 0;  // where the declaration is
  std::uint8_t entry = 0;
  std::uint8_t index = 0;
  // Records written before it: its place among the records in write order.
  std::size_t records_before = 0;
};

// Why a record is no longer the value of its key.
enum class Standing : std::uint8_t {
  current,  // the latest copy still marked written
  older,    // still marked written, but a later copy of the key follows
  erased,   // its entries are marked erased
};

const char* to_string(Standing standing);  // "current", "older", "erased"

// A record's value: integers by signedness; a string's bytes with their
// terminating zero byte; a blob's bytes. Bytes are borrowed from the Content
// the record belongs to.
using RecordValue = std::variant<std::uint64_t, std::int64_t, std::span<const std::uint8_t>>;

// One stored value: a primitive, a string, a version-1 blob, or a version-2
// blob assembled from its chunks in the order of its index. Its value is
// read through the Content it belongs to.
class Record {
 public:
  StoredKey key;
  std::uint32_t page = 0;  // header entry (the index entry of a version-2 blob)
  std::uint8_t entry = 0;
  std::uint8_t ns = 0;
  // U8 .. I64, SZ, BLOB; BLOB_IDX for a version-2 blob.
  ItemType type = ItemType::U8;
  Standing standing = Standing::current;

  bool is_blob() const { return type == ItemType::BLOB || type == ItemType::BLOB_IDX; }
  bool holds_bytes() const { return !is_primitive(type); }
  std::uint64_t offset() const { return entry_offset(page, entry); }

 private:
  friend class Content;
  friend class ContentBuilder;
  // An integer's bits, or where the bytes lie in the content: offset in the
  // high half, size in the low one.
  std::uint64_t stored_ = 0;
};

static_assert(sizeof(Record) == 32, "an image holds millions of records");

// A value whose entries are marked written (or carry the pair 1, which no
// writer sets) that the content does not hold, and why.
struct UnreadValue {
  enum class Why : std::uint8_t {
    entry_crc,         // the entry CRC does not match: `stored`, `computed`
    unknown_type,      // `stored`: the type code
    span_off_page,     // `stored`: the span
    span_not_written,  // `stored`: the span; its data entries are not all marked as the header
    data_cut,          // `stored`: the data size, `computed`: the bytes the span holds
    data_crc,          // `stored`, `computed`
    illegal_pair,      // the bitmap pair is 1
    no_chunks,         // a blob index whose chunk count is 0
    chunk_missing,     // `stored`: the chunk index, `computed`: the chunk count
    chunk_taken,       // `stored`: the chunk index; `computed`: the page and entry of the
                       // index whose blob holds it (page << 8 | entry)
    size_mismatch,     // `stored`: the total size, `computed`: the bytes of the chunks
  };
  std::uint32_t page = 0;
  std::uint8_t entry = 0;
  Why why = Why::entry_crc;
  StoredKey key;  // as stored: not to be trusted when the entry CRC fails
  std::uint32_t stored = 0;
  std::uint32_t computed = 0;

  std::uint64_t offset() const { return entry_offset(page, entry); }
  // "entry CRC 0x... does not match 0x...", "chunk 2 of the blob's 3 is missing", ...
  std::string reason() const;
};

static_assert(sizeof(UnreadValue) == 32);

class Content {
 public:
  Content() { latest_.fill(-1); }

  // Declarations in write order. An index declared twice keeps both.
  const std::vector<Namespace>& namespaces() const { return namespaces_; }
  // Every record whose entries verify, in write order: pages by sequence
  // number, entries in order. Items whose CRCs fail are not records.
  const std::vector<Record>& records() const { return records_; }
  // The values that cannot be read, in write order.
  const std::vector<UnreadValue>& unread() const { return unread_; }

  RecordValue value(const Record& record) const;
  // The name of namespace `index`: its latest declaration; nullptr when none.
  const Namespace* find_namespace(std::uint8_t index) const;
  // True when every namespace index is declared once, declarations number
  // 1, 2, 3, ... and every record carries the count of declarations written
  // before it: the order a CSV run writes rows in.
  bool in_row_order() const { return in_row_order_; }

  // The bytes the content holds, with those its tables of chunks and keys
  // held while it was read; and the steps it took to put its blobs together
  // and to tell current records from older ones. Both grow with the entries
  // of the image, never with what they claim.
  std::size_t bytes_held() const;
  std::size_t steps() const { return steps_; }

 private:
  friend class ContentBuilder;
  std::vector<Namespace> namespaces_;
  std::vector<Record> records_;
  std::vector<UnreadValue> unread_;
  std::vector<std::uint8_t> bytes_;         // the bytes of strings and blobs, one after the other
  std::array<std::int32_t, 256> latest_{};  // by namespace index: its latest declaration, or -1
  bool in_row_order_ = false;
  std::size_t steps_ = 0;
  std::size_t table_bytes_ = 0;
};

// Builds the content of an image (plain or decrypted) from its bytes, page
// by page in write order. A namespace entry looks like a U8 data item in
// namespace 0, which is what data items written before the first namespace
// declaration are. Taken as declarations are: the U8 items in namespace 0
// after the first item of another namespace, and before it the last k items
// of namespace 0 when they are U8 items reading 1, 2, ..., k. Only items
// marked written count as declarations. Throws only std::bad_alloc.
Content read_content(std::span<const std::uint8_t> image);

}  // namespace kelp
