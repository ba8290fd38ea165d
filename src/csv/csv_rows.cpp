/*
 * Drives a CsvReader up to its first blank line, handing each row to write_row, after RowWarnings
 * has checked it when a report callback is given.
 */
#include "csv_rows.hpp"

#include <optional>

namespace kelp {

void write_csv_rows(CsvReader& csv, ImageBuilder& builder, const ValueFileReader& read_file,
                    const FindingReport& on_warning) {
  // A file with no lines writes nothing and is not an error.
  if (!csv.read_header()) return;
  std::optional<RowWarnings> warnings;
  if (on_warning) warnings.emplace(csv, on_warning);
  CsvRow fields;
  while (csv.next_row(fields)) {
    // Checked here rather than left to write_row, so the error is a CsvError naming the file and
    // line.
    if (!fields.key) throw CsvError(CsvError::Kind::no_key_field, csv.path(), csv.line_number());
    write_csv_row(fields, builder, read_file, warnings ? &*warnings : nullptr);
  }
}

void write_csv_row(const CsvRow& fields, ImageBuilder& builder, const ValueFileReader& read_file,
                   RowWarnings* warnings, RowField* reached) {
  Row row{fields.key, fields.type, fields.encoding, std::nullopt};
  if (fields.value) row.value = ValueView::text(*fields.value);
  if (warnings == nullptr) {
    write_row(builder, row, read_file, reached);
    return;
  }
  // Warnings go out before the write, so they are reported even for a row the builder then
  // refuses.
  warnings->check(fields);
  if (warnings->watches_file(fields)) {
    write_row(builder, row, warnings->watched_reader(fields, read_file), reached);
  } else {
    write_row(builder, row, read_file, reached);
  }
}

}  // namespace kelp
