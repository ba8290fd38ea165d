/*
 * Reads a values table line by line. The first line that is neither empty nor a comment becomes
 * the header, split into column names. Each later non-empty line becomes a DeviceRow, which owns
 * its text and records each field as an offset and a length. Reading problems go to the
 * ProblemList rather than being thrown, except for an unreadable input.
 */
#include "batch/values_table.hpp"

#include <limits>
#include <stdexcept>

#include "csv/csv_reader.hpp"
#include "io/input_stream.hpp"
#include "text/text.hpp"

namespace kelp {

namespace {

// Lines longer than this cannot be kept as offsets.
constexpr std::size_t MAX_LINE = std::numeric_limits<std::uint32_t>::max();

// The next line, trimmed; false at the end. A line that is not UTF-8 is a
// problem, and reading goes on after it; one too long is a problem that ends
// the table.
bool next_line(LineReader& lines, const std::string& path, std::string_view& line,
               ProblemList& problems) {
  for (;;) {
    try {
      if (!lines.next(line)) return false;
      line = trim_white_space(line);
      return true;
    } catch (const CsvError& error) {
      if (error.kind() == CsvError::Kind::unreadable) throw;
      problems.add(ProblemSource::values_table, path, error.place().line.value_or(0), 0,
                   error.message());
      if (error.kind() != CsvError::Kind::not_utf8) return false;
    }
  }
}

}  // namespace

DeviceRow::DeviceRow(std::size_t line, std::string_view text) : line_(line), text_(text) {
  // Offsets and lengths are stored as 32-bit values, so a longer line could not be described by
  // them.
  if (text.size() > MAX_LINE) throw std::length_error("values table line too long");
  std::size_t start = 0;
  for (const std::string_view field : split_fields(text_)) {
    fields_.emplace_back(static_cast<std::uint32_t>(start),
                         static_cast<std::uint32_t>(field.size()));
    // The +1 steps over the comma: for "a,bc,d" the fields are (0,1), (2,2) and (5,1).
    start += field.size() + 1;
  }
}

std::optional<std::string_view> DeviceRow::field(std::size_t column) const {
  if (column >= fields_.size()) return std::nullopt;
  return std::string_view(text_).substr(fields_[column].first, fields_[column].second);
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    // A line without a comma gives one field, and an empty string gives one empty field.
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

ValuesTable read_values_table(const std::string& path, ProblemList& problems) {
  const InputFile file = open_input(path, "values table");
  LineReader lines(file.get(), path);
  ValuesTable table;
  std::string_view line;
  while (next_line(lines, path, line, problems)) {
    if (line.empty() || line.front() == '#') continue;
    table.header_line = lines.line_number();
    for (const std::string_view name : split_fields(line)) table.columns.emplace_back(name);
    break;
  }
  while (next_line(lines, path, line, problems)) {
    if (line.empty()) continue;
    DeviceRow row(lines.line_number(), line);
    // A line with too many fields is reported at the column after the last header column but is
    // still kept; a line with fewer fields is not a problem here.
    if (row.field_count() > table.columns.size()) {
      problems.add(ProblemSource::values_table, path, row.line(), table.columns.size() + 1,
                   "the line has " + std::to_string(row.field_count()) +
                       " fields; the header names " + std::to_string(table.columns.size()) +
                       " columns (fields cannot hold a comma)");
    }
    table.devices.push_back(std::move(row));
  }
  return table;
}

}  // namespace kelp
