// What a finding says: its severity's name and its one-line description.
#include <algorithm>

#include "kelp/reader_verify.hpp"
#include "text/escape.hpp"
#include "text/hex.hpp"

namespace kelp {

// Any severity other than violation reads as "note".
const char* to_string(Severity severity) {
  return severity == Severity::violation ? "violation" : "note";
}

bool has_violation(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& finding) {
    return finding.severity == Severity::violation;
  });
}

std::string printable_key(std::string_view key) {
  return escaped(key, Escapes::printable_ascii);
}

// Findings without a page are image-wide. Example: page 3, entry 7, key "a", partition offset
// 0x10000 and offset 0x2020 give "page 3 entry 7 (key `a`, file offset 0x12020): ...". A partition
// offset of 0 adds no file offset.
std::string describe(const Finding& finding, std::optional<std::uint64_t> partition_offset) {
  if (!finding.page) return "image: " + finding.message;
  std::string where = "page " + std::to_string(*finding.page);
  if (finding.entry) where += " entry " + std::to_string(*finding.entry);
  std::string detail;
  if (finding.key) detail = "key `" + printable_key(*finding.key) + "`";
  if (partition_offset.value_or(0) != 0) {
    if (!detail.empty()) detail += ", ";
    detail += "file offset " + hex_number(*partition_offset + finding.offset, HexCase::lower);
  }
  if (!detail.empty()) where += " (" + detail + ")";
  // "page 3 (reserved): ..." reads better than "page 3: (reserved) ...".
  const bool aside = !finding.message.empty() && finding.message.front() == '(';
  return where + (aside ? " " : ": ") + finding.message;
}

}  // namespace kelp
