// The CSV check of kelp/csv_check.hpp on a reader already open, for the
// commands and the fuzz targets.
#pragma once

#include "csv/row.hpp"
#include "csv_reader.hpp"
#include "kelp/csv_check.hpp"

namespace kelp {

// Checks every row `csv` gives; "file" rows read their files through
// `read_file`. Throws as check_csv does, and CsvError for a read that fails.
CsvCheckResult check_csv_rows(CsvReader& csv, const CsvCheckOptions& options,
                              const ValueFileReader& read_file = read_value_file);

}  // namespace kelp
