// A row the builder refused, as a finding or a batch problem says it.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "csv/row.hpp"
#include "csv_reader.hpp"

namespace kelp {

// The message of a row's failure while the write was at `field`, with a
// hint after "; " where one helps: the encodings there are, after one that
// is not.
std::string row_failure_message(const std::exception& error, RowField field);

// The header's column (from 1) of a row's field; 0 when the header lacks it.
std::size_t column_of(const CsvReader& csv, RowField field);

}  // namespace kelp
