/*
 * Formats check findings for output: the name of a severity, and a "file:line:column" place with
 * zero parts left out. has_error tells whether any finding is an error.
 */
#include <algorithm>

#include "kelp/csv_check.hpp"

namespace kelp {

const char* to_string(CsvSeverity severity) {
  return severity == CsvSeverity::error ? "error" : "warning";
}

std::string place_of(const CsvFinding& finding) {
  std::string place = finding.file;
  if (finding.line == 0) return place;
  place += ':' + std::to_string(finding.line);
  if (finding.column != 0) place += ':' + std::to_string(finding.column);
  return place;
}

bool has_error(const std::vector<CsvFinding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const CsvFinding& finding) {
    return finding.severity == CsvSeverity::error;
  });
}

}  // namespace kelp
