// A batch as read: the template, the values table, which column gives which
// row's value, and how one device's rows reach a builder.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_problems.hpp"
#include "batch/batch_template.hpp"
#include "batch/column_match.hpp"
#include "batch/values_table.hpp"
#include "kelp/batch.hpp"
#include "kelp/image_builder.hpp"

namespace kelp {

struct BatchPlan {
  std::string template_path;
  std::string values_path;
  std::vector<TemplateRow> rows;
  ValuesTable table;
  ColumnMatch match;

  // The identifier of a device; empty when the table has no identifier
  // column or the device's line ends before it.
  std::string_view id_of(const DeviceRow& device) const;
  // The name of a column of the values table (0-based).
  const std::string& column_name(std::size_t column) const { return table.columns[column]; }
};

// The file a "file" row's field names: relative to the values table's
// directory unless absolute.
std::string table_file(const std::string& values_path, std::string_view field);

// Reads the template and the values table and matches their columns; what
// is wrong with them goes to `problems`, warnings about the template's rows
// to the options' on_warning. Throws when a file cannot be read.
BatchPlan read_plan(const BatchOptions& options, ProblemList& problems);

// A row a builder refused: the template row's position, the field the write
// was at and the failure.
using RowFailure =
    std::function<void(std::size_t row, RowField field, const std::exception& error)>;

// Writes the template's rows for `device` into `builder`, the device's
// fields in place of the values of the rows they give. A field of a "file"
// row names a file relative to the values table's directory. Rows whose
// field is missing are left out (the check reports them). With
// `on_failure`, each refused row goes to it and the rows after it are still
// written; without, the first failure is thrown.
void write_device_rows(const BatchPlan& plan, const DeviceRow& device, ImageBuilder& builder,
                       const RowFailure* on_failure = nullptr);

}  // namespace kelp
