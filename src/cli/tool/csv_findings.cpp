/*
 * Formats the findings of check_csv three ways: as tool messages on the error stream, as text
 * lines ending in a count line, and as one JSON document. The text forms pass each place and
 * message through one_line, so a control character from a value cannot split a line. The JSON
 * relies on the library's escaping and replaces text that is not UTF-8.
 */
#include "cli/tool/csv_findings.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "cli/tool/tool_message.hpp"
#include "kelp/reader_report.hpp"
#include "text/escape.hpp"

namespace kelp::tool {

namespace {

// Text that stays on its line: line breaks and other control characters
// (a value read from a file may hold them) written as escapes.
std::string one_line(std::string_view text) {
  return escaped(text, Escapes::line_breaks);
}

std::size_t count(const std::vector<CsvFinding>& findings, CsvSeverity severity) {
  std::size_t n = 0;
  // Counts only findings of exactly the given severity.
  for (const CsvFinding& finding : findings) n += finding.severity == severity ? 1 : 0;
  return n;
}

std::string counted(std::size_t n, const char* noun) {
  // Plural unless exactly one: "1 error", "0 errors", "2 warnings".
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

nlohmann::ordered_json number_or_null(std::size_t value) {
  // A line or column of 0 stands for none and is written as null.
  return value == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void write_finding_messages(std::ostream& err, const std::vector<CsvFinding>& findings) {
  for (const CsvFinding& finding : findings) {
    const Level level = finding.severity == CsvSeverity::error ? Level::error : Level::warning;
    write_message(err, {level, one_line(place_of(finding)), one_line(finding.message), ""});
  }
}

void write_check_text(std::ostream& out, const std::vector<CsvFinding>& findings) {
  for (const CsvFinding& finding : findings) {
    out << one_line(place_of(finding)) << ": " << to_string(finding.severity) << ": "
        << one_line(finding.message) << '\n';
  }
  // Both counts are written even when zero: "0 errors, 0 warnings".
  out << counted(count(findings, CsvSeverity::error), "error") << ", "
      << counted(count(findings, CsvSeverity::warning), "warning") << '\n';
}

void write_check_json(std::ostream& out, std::string_view csv, const CsvCheckOptions& options,
                      const CsvCheckResult& result) {
  nlohmann::ordered_json json;
  json["schema"] = "kelp-csv-check";
  json["schema_version"] = JSON_SCHEMA_VERSION;
  json["file"] = csv;
  json["format_version"] = options.version == FormatVersion::v1 ? 1 : 2;
  // null when the check ran without a partition size.
  json["partition_size"] = optional_json(options.partition_size);
  json["smallest_partition_size"] = optional_json(result.smallest_partition_size);
  json["errors"] = count(result.findings, CsvSeverity::error);
  json["warnings"] = count(result.findings, CsvSeverity::warning);
  auto& list = json["findings"] = nlohmann::ordered_json::array();
  for (const CsvFinding& finding : result.findings) {
    // line and column are null when zero, key is null when absent.
    list.push_back({{"severity", to_string(finding.severity)},
                    {"file", finding.file},
                    {"line", number_or_null(finding.line)},
                    {"column", number_or_null(finding.column)},
                    {"key", optional_json(finding.key)},
                    {"message", finding.message}});
  }
  // Text that is not UTF-8 (a file name, bytes of a value file) gets U+FFFD.
  out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace kelp::tool
