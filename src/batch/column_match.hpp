// Which template row each column of the values table gives values for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_problems.hpp"
#include "batch/batch_template.hpp"
#include "batch/values_table.hpp"

namespace kelp {

struct ColumnMatch {
  std::optional<std::size_t> id_column;
  // For each template row, the column that gives its value, if any.
  std::vector<std::optional<std::size_t>> column_of_row;
  // For each column, whether devices must fill it: the identifier column
  // and the columns matched to a row.
  std::vector<bool> needed;
};

// Matches each column name to the template row whose key, or
// "namespace:key", it is. Unknown, ambiguous and repeated names, names of
// namespace declarations, two columns for one row and a missing identifier
// column are problems at the header line.
ColumnMatch match_columns(const std::vector<TemplateRow>& rows, const ValuesTable& table,
                          const std::string& id_column, const std::string& values_path,
                          ProblemList& problems);

}  // namespace kelp
