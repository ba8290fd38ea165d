// Reads the CSV input: UTF-8 lines ending in LF, CR LF or a lone CR, each
// trimmed of white space; comment lines before the header; a header naming the
// columns; rows split at every comma, with no quoting.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "csv/row.hpp"
#include "kelp/errors.hpp"

namespace kelp {

// The longest line read. The longest value a row can hold, a version-2 blob
// of 255 chunks written as hex2bin, takes about 2 MB; four times that leaves
// room for any sane row and stops an endless line (/dev/zero) from growing
// memory until the process is killed.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{8} << 20;

class LineReader {
 public:
  LineReader(std::FILE* file, std::string path, std::size_t max_line = MAX_LINE_BYTES);
  // The next line without its line end; false at the end of the file.
  // Throws CsvError for a read error, a line that is not UTF-8 (reading may
  // go on after it) or a line longer than `max_line` bytes, which ends the
  // input: later calls return false.
  bool next(std::string& line);
  // The same without a copy: `line` stays valid until the next call.
  bool next(std::string_view& line);
  // The line last read, or the one being read when reading it failed.
  std::size_t line_number() const { return line_number_; }

 private:
  bool fill();
  std::FILE* file_;
  std::string path_;
  std::size_t max_line_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t line_number_ = 0;
  bool ended_ = false;  // by a line too long
};

// The four columns the generator reads, the fields of a row.
using CsvColumn = RowField;

// The fields of one data row in the four columns the run uses; absent when the
// row ends before the column (or the header lacks it).
struct CsvRow {
  std::optional<std::string_view> key, type, encoding, value;
  std::size_t field_count = 0;  // all fields of the line, used or not
};

class CsvReader {
 public:
  CsvReader(std::FILE* file, std::string path, std::size_t max_line = MAX_LINE_BYTES);
  // Skips comment lines and reads the header; false when the file has no lines.
  bool read_header();
  // The next data row; false at the first empty line or the end of the file.
  // The row's fields stay valid until the next call. Throws CsvError as
  // LineReader does, and for missing columns at the first data row.
  bool next_row(CsvRow& row);
  std::size_t line_number() const { return lines_.line_number(); }
  const std::string& path() const { return path_; }
  std::size_t header_line() const { return header_line_; }
  // The number of names in the header.
  std::size_t column_count() const { return column_count_; }
  // Where the header puts a column (from 0); none when it lacks it.
  std::optional<std::size_t> position(CsvColumn column) const {
    return columns_[static_cast<std::size_t>(column)];
  }

 private:
  static constexpr std::size_t COLUMN_COUNT = 4;  // key, type, encoding, value
  void check_columns() const;

  LineReader lines_;
  std::string path_;
  std::string_view line_;
  std::size_t header_line_ = 0;
  std::size_t column_count_ = 0;
  // Position of each needed column in the header; later duplicates win.
  std::array<std::optional<std::size_t>, COLUMN_COUNT> columns_;
  std::size_t field_count_needed_ = 0;
};

}  // namespace kelp
