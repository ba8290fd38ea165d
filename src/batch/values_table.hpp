// The values table of a batch: a header naming its columns, then one line
// per device, split at every comma as the generator splits CSV rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/batch_problems.hpp"

namespace kelp {

// One device's line; its fields are kept as places in the line's text.
class DeviceRow {
 public:
  DeviceRow(std::size_t line, std::string_view text);

  std::size_t line() const { return line_; }
  std::size_t field_count() const { return fields_.size(); }
  // The field of `column` (0-based); none when the line ends before it.
  std::optional<std::string_view> field(std::size_t column) const;

 private:
  std::size_t line_;
  std::string text_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fields_;  // offset, length
};

struct ValuesTable {
  std::size_t header_line = 0;  // 0: no header
  std::vector<std::string> columns;
  std::vector<DeviceRow> devices;
};

// Splits a line at every comma; no quoting, no trimming.
std::vector<std::string_view> split_fields(std::string_view line);

// Reads the table: comment lines ("#") and empty lines before the header are
// skipped, and so are empty lines after it. A line that is not UTF-8, or
// that has more fields than the header names columns, is a problem. Throws
// when the file cannot be opened or read.
ValuesTable read_values_table(const std::string& path, ProblemList& problems);

}  // namespace kelp
