// The loop that feeds a CSV file's rows to a builder, shared by the
// generator, the fuzz targets and the batch builds.
#pragma once

#include "csv_reader.hpp"
#include "image/row.hpp"
#include "kelp/image_builder.hpp"

namespace kelp {

// Reads the header and hands every data row to the builder, in file order,
// until the first empty line. "file" rows read their files through
// `read_file`. Throws CsvError for a row without a key field, and whatever
// the builder throws for a row it refuses; `csv.line_number()` then names the
// row's line.
void write_csv_rows(CsvReader& csv, ImageBuilder& builder,
                    const ValueFileReader& read_file = read_value_file);

}  // namespace kelp
