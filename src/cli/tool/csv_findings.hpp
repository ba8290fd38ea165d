// What the CSV check finds, as the tool shows it: messages on the error
// stream, and the report of `check` in text and JSON.
#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "kelp/csv_check.hpp"

namespace kelp::tool {

// "kelp_partition_tool: warning: rows.csv:4:2: message", one line each.
void write_finding_messages(std::ostream& err, const std::vector<CsvFinding>& findings);

// "rows.csv:4:2: error: message", one line each, then the count line
// ("1 error, 2 warnings").
void write_check_text(std::ostream& out, const std::vector<CsvFinding>& findings);

// One line: the "kelp-csv-check" document.
void write_check_json(std::ostream& out, std::string_view csv, const CsvCheckOptions& options,
                      const CsvCheckResult& result);

}  // namespace kelp::tool
