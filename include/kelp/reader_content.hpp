// What an image amounts to: its namespaces and, per namespace and key, the
// values stored, the current one and those it superseded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kelp/reader.hpp"

namespace kelp {

// A namespace declaration: a U8 item in namespace 0 whose key is the name
// and whose value is the index.
struct Namespace {
  std::uint8_t index = 0;
  std::string name;
  std::size_t page = 0;  // where the declaration is
  std::size_t entry = 0;
  std::size_t order = 0;  // its place among all items in write order
};

// Why a record is no longer the value of its key.
enum class Standing : std::uint8_t {
  current,  // the latest copy still marked written
  older,    // still marked written, but a later copy of the key follows
  erased,   // its entries are marked erased
};

const char* to_string(Standing standing);  // "current", "older", "erased"

// One stored value: a primitive, a string, a version-1 blob, or a version-2
// blob assembled from its chunks in the order of its index.
struct Record {
  std::uint8_t ns = 0;
  std::string key;
  // U8 .. I64, SZ, BLOB; BLOB_IDX for a version-2 blob.
  ItemType type = ItemType::U8;
  // Integers by signedness; a string's bytes include its terminating zero
  // byte; a blob's bytes are its data.
  std::variant<std::uint64_t, std::int64_t, std::vector<std::uint8_t>> value;
  std::size_t page = 0;  // header entry (the index entry of a version-2 blob)
  std::size_t entry = 0;
  std::uint64_t offset = 0;
  std::size_t first_page = 0;  // where the record starts (a version-2 blob: its chunk 0)
  std::size_t first_entry = 0;
  Standing standing = Standing::current;
  std::size_t order = 0;  // the place of its header (index) entry among all items in write order

  bool is_blob() const { return type == ItemType::BLOB || type == ItemType::BLOB_IDX; }
};

struct Content {
  // Declarations in write order. An index declared twice keeps both.
  std::vector<Namespace> namespaces;
  // Every record whose entries verify, in write order: pages by sequence
  // number, entries in order. Items whose CRCs fail are not records.
  std::vector<Record> records;

  // The name of namespace `index`: its latest declaration; nullptr when none.
  const Namespace* find_namespace(std::uint8_t index) const;
  // True when every namespace index is declared once, declarations number
  // 1, 2, 3, ... and every record carries the count of declarations written
  // before it: the order a CSV run writes rows in.
  bool in_row_order = false;
};

// Builds the content of an image that read_image read. A namespace entry
// looks like a U8 data item in namespace 0, which is what data items written
// before the first namespace declaration are. Taken as declarations are: the
// U8 items in namespace 0 after the first item of another namespace, and
// before it the last k items of namespace 0 when they are U8 items reading
// 1, 2, ..., k. Only items marked written count as declarations.
// Throws only std::bad_alloc.
Content read_content(const ImageView& view);

// The namespace declarations alone, as read_content finds them, without the
// cost of the records (their `order` is not set).
std::vector<Namespace> read_namespaces(const ImageView& view);

}  // namespace kelp
