// What differs in content between two images: namespaces and keys added,
// removed or changed, compared by namespace name and key, never by bytes or
// places. Only current values count.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kelp/reader_content.hpp"

namespace kelp {

struct ContentChange {
  enum class Kind : std::uint8_t { namespace_added, namespace_removed, added, removed, changed };
  Kind kind = Kind::changed;
  // The namespace's name; absent for values in namespace 0 (written before
  // any namespace) or in a namespace index that is not declared.
  std::optional<std::string> ns;
  std::uint8_t ns_index = 0;     // used only when `ns` is absent
  std::string key;               // empty for namespace changes
  std::optional<Record> before;  // removed and changed values
  std::optional<Record> after;   // added and changed values
};

const char* to_string(ContentChange::Kind kind);  // "namespace added", ..., "changed"

// Changes from `before` to `after`, namespaces first, then values, each in
// name order. Empty when the content is the same. Throws only std::bad_alloc.
std::vector<ContentChange> diff_content(const Content& before, const Content& after);

// One line per change ("changed: cfg/a: u8 5 -> u8 7"), or "no differences".
void write_diff_text(std::ostream& out, const std::vector<ContentChange>& changes);
// {"schema": "kelp-partition-diff", "schema_version", "changes": [...]}.
void write_diff_json(std::ostream& out, const std::vector<ContentChange>& changes);

}  // namespace kelp
