// The template of a batch: the rows every device shares, read once from a
// CSV file in the generator's format.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_problems.hpp"

namespace kelp {

struct TemplateRow {
  std::size_t line = 0;
  std::string key;
  std::optional<std::string> type, encoding, value;
  // The namespace the row is in: the latest declaration before it; none
  // before the first one.
  std::optional<std::string> ns;

  bool declares_namespace() const { return type == "namespace"; }
  bool reads_file() const { return type == "file"; }
  // "namespace:key", or the key alone before the first namespace.
  std::string full_name() const;
};

// The rows up to the end of the data, as the generator would write them.
// Rows it cannot read (no key field, a missing column, text that is not
// UTF-8) are problems; reading stops at the first. Throws when the file
// cannot be opened or read.
std::vector<TemplateRow> read_template(const std::string& path, ProblemList& problems);

}  // namespace kelp
