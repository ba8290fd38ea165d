// The loop that feeds a CSV file's rows to a builder, shared by the
// generator, the CSV check and the fuzz targets.
#pragma once

#include "csv/row.hpp"
#include "csv_reader.hpp"
#include "kelp/image_builder.hpp"
#include "row_warnings.hpp"

namespace kelp {

// Reads the header and hands every data row to the builder, in file order,
// until the first empty line. "file" rows read their files through
// `read_file`. With `on_warning`, each row's warnings (row_warnings.hpp) go
// there before it is written. Throws CsvError for a row without a key field,
// and whatever the builder throws for a row it refuses; `csv.line_number()`
// then names the row's line.
void write_csv_rows(CsvReader& csv, ImageBuilder& builder,
                    const ValueFileReader& read_file = read_value_file,
                    const FindingReport& on_warning = {});

// Writes the data row `csv` has just read, its warnings first when there is
// `warnings`; as write_row (image/row.hpp) otherwise.
void write_csv_row(const CsvRow& fields, ImageBuilder& builder, const ValueFileReader& read_file,
                   RowWarnings* warnings, RowField* reached = nullptr);

}  // namespace kelp
