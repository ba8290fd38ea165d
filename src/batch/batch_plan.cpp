/*
 * Builds and uses a BatchPlan. read_plan reads the template, then the values table, then matches
 * the table's columns to the template's rows, all problems going to one list. write_device_rows
 * replays the template for one device into an ImageBuilder. table_file resolves a "file" row's
 * field against the values table's directory; both write_device_rows and the input collision check
 * use it.
 */
#include "batch/batch_plan.hpp"

#include <new>

#include "csv/row.hpp"
#include "io/path_parts.hpp"

namespace kelp {

namespace {

// The view points into the TemplateRow's own string, so it stays valid as long as the plan does.
std::optional<std::string_view> view_of(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  return std::string_view(*field);
}

}  // namespace

std::string table_file(const std::string& values_path, std::string_view field) {
  // An absolute field is kept. If directory_part gives "tables", the field "fw.bin" becomes
  // "tables/fw.bin", and a directory already ending in "/" gets no second slash.
  if (field.starts_with('/')) return std::string(field);
  const std::string directory = directory_part(values_path);
  if (directory == ".") return std::string(field);
  return directory + (directory.ends_with('/') ? "" : "/") + std::string(field);
}

std::string_view BatchPlan::id_of(const DeviceRow& device) const {
  // Without an identifier column, every device gets the empty identifier, which unsafe_identifier
  // refuses as empty.
  if (!match.id_column) return {};
  return device.field(*match.id_column).value_or(std::string_view{});
}

BatchPlan read_plan(const BatchOptions& options, ProblemList& problems) {
  // The parts are read in this order because match_columns needs both the rows and the table.
  BatchPlan plan{options.template_path, options.values_path, {}, {}, {}};
  plan.rows = read_template(options.template_path, problems, options.on_warning);
  plan.table = read_values_table(options.values_path, problems);
  plan.match =
      match_columns(plan.rows, plan.table, options.id_column, options.values_path, problems);
  return plan;
}

void write_device_rows(const BatchPlan& plan, const DeviceRow& device, ImageBuilder& builder,
                       const RowFailure* on_failure) {
  // Declared outside the loop so that the text view row.value takes of it stays valid through
  // write_row.
  std::string path;
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    const TemplateRow& line = plan.rows[r];
    Row row{line.key, view_of(line.type), view_of(line.encoding), std::nullopt};
    // Indexed without a bounds check, so column_of_row must have one entry per template row, as
    // match_columns sizes it.
    if (const auto column = plan.match.column_of_row[r]) {
      const auto field = device.field(*column);
      // A missing or empty field leaves the row out entirely, even when the template row carries
      // its own value.
      if (!field || field->empty()) continue;
      if (line.reads_file()) {
        path = table_file(plan.values_path, *field);
        row.value = ValueView::text(path);
      } else {
        row.value = ValueView::text(*field);
      }
    } else if (line.value) {
      row.value = ValueView::text(*line.value);
    }
    // Without a handler, the plain write_row is used, and its first exception leaves the loop and
    // the function.
    if (on_failure == nullptr) {
      write_row(builder, row);
      continue;
    }
    // Passed to write_row so the handler is told which field the write had reached when it failed.
    RowField reached = RowField::key;
    try {
      write_row(builder, row, read_value_file, &reached);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      (*on_failure)(r, reached, error);
    }
  }
}

}  // namespace kelp
