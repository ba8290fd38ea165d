// What differs in content between two images: namespaces and keys added,
// removed or changed, compared by namespace name and key, never by bytes or
// places. Only current values count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kelp/reader_content.hpp"

namespace kelp {

// A value on one side of a change: the record, and its value borrowed from
// the content it belongs to.
struct ChangedValue {
  Record record;
  RecordValue value;
};

struct ContentChange {
  enum class Kind : std::uint8_t { namespace_added, namespace_removed, added, removed, changed };
  Kind kind = Kind::changed;
  // The namespace's name; absent for values in namespace 0 (written before
  // any namespace) or in a namespace index that is not declared.
  std::optional<std::string> ns;
  std::uint8_t ns_index = 0;           // used only when `ns` is absent
  std::string key;                     // empty for namespace changes
  std::optional<ChangedValue> before;  // removed and changed values
  std::optional<ChangedValue> after;   // added and changed values
};

const char* to_string(ContentChange::Kind kind);  // "namespace added", ..., "changed"

// Calls `each` for every change from `before` to `after`, namespaces first,
// then values, each in name order; returns how many there are. What it
// holds meanwhile grows with the records of both, never with the changes.
// Throws only std::bad_alloc and what `each` throws.
std::size_t diff_content(const Content& before, const Content& after,
                         const std::function<void(const ContentChange&)>& each);
// Every change at once; empty when the content is the same.
std::vector<ContentChange> diff_content(const Content& before, const Content& after);

// One line per change ("changed: cfg/a: u8 5 -> u8 7"), or "no differences"
// from finish() when there was none.
class DiffText {
 public:
  explicit DiffText(std::ostream& out) : out_(out) {}
  void change(const ContentChange& change);
  void finish();

 private:
  std::ostream& out_;
  bool any_ = false;
};

// {"schema": "kelp-partition-diff", "schema_version", "changes": [...]}, each
// change written as it comes.
class DiffJson {
 public:
  explicit DiffJson(std::ostream& out);
  void change(const ContentChange& change);
  void finish();

 private:
  std::ostream& out_;
  bool first_ = true;
};

void write_diff_text(std::ostream& out, const std::vector<ContentChange>& changes);
void write_diff_json(std::ostream& out, const std::vector<ContentChange>& changes);

}  // namespace kelp
