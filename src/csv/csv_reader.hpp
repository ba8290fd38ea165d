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

namespace kelp {

// A CSV file that cannot be read as the run needs it; the message names the
// file and, where there is one, the line.
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LineReader {
 public:
  LineReader(std::FILE* file, std::string path);
  // The next line without its line end; false at the end of the file.
  // Throws CsvError for a read error or a line that is not UTF-8.
  bool next(std::string& line);
  // The same without a copy: `line` stays valid until the next call.
  bool next(std::string_view& line);
  // The line last read, or the one being read when reading it failed.
  std::size_t line_number() const { return line_number_; }

 private:
  bool fill();
  std::FILE* file_;
  std::string path_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t line_number_ = 0;
};

// The fields of one data row in the four columns the run uses; absent when the
// row ends before the column (or the header lacks it).
struct CsvRow {
  std::optional<std::string_view> key, type, encoding, value;
};

class CsvReader {
 public:
  CsvReader(std::FILE* file, std::string path);
  // Skips comment lines and reads the header; false when the file has no lines.
  bool read_header();
  // The next data row; false at the first empty line or the end of the file.
  // The row's fields stay valid until the next call.
  bool next_row(CsvRow& row);
  std::size_t line_number() const { return lines_.line_number(); }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t COLUMN_COUNT = 4;  // key, type, encoding, value
  void check_columns() const;

  LineReader lines_;
  std::string path_;
  std::string_view line_;
  // Position of each needed column in the header; later duplicates win.
  std::array<std::optional<std::size_t>, COLUMN_COUNT> columns_;
  std::size_t field_count_needed_ = 0;
};

}  // namespace kelp
