// The template of a batch: the rows every device shares, read once from a
// CSV file in the generator's format.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_problems.hpp"
#include "csv/row.hpp"
#include "kelp/csv_check.hpp"

namespace kelp {

struct TemplateRow {
  std::size_t line = 0;
  std::string key;
  std::optional<std::string> type, encoding, value;
  // The namespace the row is in: the latest declaration before it; none
  // before the first one.
  std::optional<std::string> ns;
  // The template's column (from 1) of each field, 0 where the header lacks it.
  std::array<std::size_t, 4> columns{};

  bool declares_namespace() const { return type == "namespace"; }
  bool reads_file() const { return type == "file"; }
  // "namespace:key", or the key alone before the first namespace.
  std::string full_name() const;
  std::size_t column(RowField field) const { return columns[static_cast<std::size_t>(field)]; }
};

// The rows up to the end of the data, as the generator would write them.
// Rows it cannot read (no key field, a missing column, text that is not
// UTF-8, a line too long) are problems; reading stops at the first. Rows the
// generator writes but perhaps not as meant go to `on_warning`, as the CSV
// check says them. Throws when the file cannot be opened or read.
std::vector<TemplateRow> read_template(const std::string& path, ProblemList& problems,
                                       const std::function<void(const CsvFinding&)>& on_warning);

}  // namespace kelp
