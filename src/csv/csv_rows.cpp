#include "csv_rows.hpp"

namespace kelp {

void write_csv_rows(CsvReader& csv, ImageBuilder& builder, const ValueFileReader& read_file) {
  if (!csv.read_header()) return;
  CsvRow fields;
  while (csv.next_row(fields)) {
    if (!fields.key) throw CsvError(CsvError::Kind::no_key_field, csv.path(), csv.line_number());
    Row row{fields.key, fields.type, fields.encoding, std::nullopt};
    if (fields.value) row.value = ValueView::text(*fields.value);
    write_row(builder, row, read_file);
  }
}

}  // namespace kelp
