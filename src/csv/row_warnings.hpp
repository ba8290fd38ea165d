// Rows the generator writes without complaint but that may not mean what
// they say: the warnings of the generator and of the CSV check.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "csv/row.hpp"
#include "csv_reader.hpp"
#include "kelp/csv_check.hpp"
#include "key_lines.hpp"

namespace kelp {

using FindingReport = std::function<void(CsvFinding)>;

// The warning about the Base64 value of `key` from which characters other
// than white space are skipped; none when only white space is.
std::optional<std::string> base64_warning(std::string_view key, const ValueView& value);

class RowWarnings {
 public:
  // Warns about the rows of `csv`, which must outlive this object.
  RowWarnings(const CsvReader& csv, FindingReport report);

  // The row `csv` has just read, before it is written: more fields than the
  // header names, a type the generator reads as data, a data row before the
  // first namespace, a key written twice in one namespace, Base64 text that
  // loses characters.
  void check(const CsvRow& row);

  // Whether the row is a "file" row whose file's text needs a look: Base64.
  bool watches_file(const CsvRow& row) const;
  // `read_file`, warning about the Base64 text of the file it reads for the
  // row; valid while the row is.
  ValueFileReader watched_reader(const CsvRow& row, const ValueFileReader& read_file);

 private:
  void warn(std::size_t column, const CsvRow& row, std::string message);
  void warn(CsvColumn column, const CsvRow& row, std::string message);
  void check_type(const CsvRow& row);
  void check_place(const CsvRow& row);
  void check_base64(const CsvRow& row, const ValueView& value);

  const CsvReader& csv_;
  FindingReport report_;
  std::size_t namespaces_ = 0;  // declared so far
  std::string namespace_;       // the latest one's name
  // Namespace index 0: the namespaces' names and the keys before the first.
  KeyLines index_zero_;
  // The namespace being written: rows never return to an earlier index.
  KeyLines current_;
};

}  // namespace kelp
