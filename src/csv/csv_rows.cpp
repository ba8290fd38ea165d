#include "csv_rows.hpp"

#include <string>

namespace kelp {

void write_csv_rows(CsvReader& csv, ImageBuilder& builder, const ValueFileReader& read_file) {
  if (!csv.read_header()) return;
  CsvRow fields;
  while (csv.next_row(fields)) {
    if (!fields.key) {
      throw CsvError("Error: CSV file `" + csv.path() + "` line " +
                     std::to_string(csv.line_number()) + " has no key field");
    }
    Row row{fields.key, fields.type, fields.encoding, std::nullopt};
    if (fields.value) row.value = ValueView::text(*fields.value);
    write_row(builder, row, read_file);
  }
}

}  // namespace kelp
