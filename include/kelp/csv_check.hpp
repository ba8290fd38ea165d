// Checks a CSV file in the generator's format without writing anything: every
// row the generator would refuse, and every row it would write in a way the
// row may not mean, each with its place.
//
//   const kelp::CsvCheckResult result = kelp::check_csv("rows.csv", {.partition_size = 0x6000});
//   for (const kelp::CsvFinding& finding : result.findings) show(finding);
//   if (kelp::has_error(result.findings)) refuse();
//
// Errors are what makes the generator fail: a line that is not UTF-8 or too
// long, a header without the four columns, a row without a key, encoding or
// value, a key over 15 bytes, an encoding it does not know, a value that does
// not convert or is too long, a number out of range, a file row whose file
// cannot be read, more than 255 namespaces, rows that do not fit the
// partition. Warnings are rows it writes without complaint but perhaps not
// as meant: a row with more fields than the header (a comma in a value), a
// type other than "namespace", "file" and "data" (read as data), Base64 text
// from which characters other than white space are skipped, a data row before
// the first namespace (written under namespace index 0, where a device never
// looks it up), a key written twice in one namespace (the image holds both).
//
// The rows are read as the generator reads them, up to the first empty line;
// "file" rows read their files relative to the working directory. Unlike the
// generator, the check goes on after a refused row, so one run finds every
// problem; the rows after it are checked as if the refused row were absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelp/format.hpp"

namespace kelp {

enum class CsvSeverity : std::uint8_t {
  error,    // the generator refuses the file
  warning,  // the generator writes the row, perhaps not as meant
};

const char* to_string(CsvSeverity severity);  // "error", "warning"

struct CsvFinding {
  CsvSeverity severity = CsvSeverity::error;
  std::string file;
  std::size_t line = 0;            // from 1; 0: the whole file
  std::size_t column = 0;          // the field, from 1; 0: the whole line
  std::optional<std::string> key;  // the row's key, when the row has one
  std::string message;             // one line; a hint may follow "; "
};

// "rows.csv:4:2" (the column left out when 0, the line too when it is 0).
std::string place_of(const CsvFinding& finding);

bool has_error(const std::vector<CsvFinding>& findings);

struct CsvCheckOptions {
  FormatVersion version = FormatVersion::v2;
  // The partition the rows must fit in: a multiple of 4096 of at least two
  // pages, as for ImageBuilder. None: any partition the format allows.
  std::optional<std::uint64_t> partition_size{};
};

struct CsvCheckResult {
  // In line order, and by column within a line.
  std::vector<CsvFinding> findings;
  // The smallest partition (a multiple of 4096, at least 0x3000) that holds
  // the rows the generator would write, refused rows left out; none when
  // they do not fit the largest partition (0x100000000 bytes).
  std::optional<std::uint64_t> smallest_partition_size;
  // Entries used in each regular page of that partition, in page order.
  std::vector<std::uint8_t> page_fill;
};

// Reads and checks the CSV file at `path` (a regular file, pipe or FIFO).
// Throws std::invalid_argument for a partition size ImageBuilder refuses,
// std::system_error or std::runtime_error when the file cannot be opened or
// read; a file that can be read gives findings, never an exception.
CsvCheckResult check_csv(const std::string& path, const CsvCheckOptions& options = {});

}  // namespace kelp
