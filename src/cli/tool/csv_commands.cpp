// size: the smallest partition that holds a CSV file's rows; deps: the files
// an image made from a CSV file depends on, as a Make rule.
#include <nlohmann/json.hpp>

#include "cli/tool/csv_findings.hpp"
#include "cli/tool/deps_output.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_files.hpp"
#include "csv/csv_rows.hpp"
#include "io/input_stream.hpp"
#include "kelp/csv_check.hpp"
#include "kelp/reader_report.hpp"
#include "text/hex.hpp"
#include "text/text.hpp"

namespace kelp::tool {

namespace {

void write_size_text(std::ostream& out, const std::vector<std::uint8_t>& fill) {
  // The partition is the regular pages plus the reserved page: 3 filled pages give 4 × 4096 =
  // 16384 bytes.
  const std::uint64_t size = (fill.size() + 1) * PAGE_SIZE;
  out << "Smallest partition: " << hex_number(size) << " (" << size << " bytes): " << fill.size()
      << " regular pages and the reserved page\n";
  for (std::size_t page = 0; page < fill.size(); ++page) {
    // int{} prints the byte as a number, not a character; adding MAX_ENTRIES / 2 before dividing
    // rounds the percentage to the nearest whole.
    out << "page " << page << ": " << int{fill[page]} << " of " << MAX_ENTRIES << " entries ("
        << (std::size_t{fill[page]} * 100 + MAX_ENTRIES / 2) / MAX_ENTRIES << "% full)\n";
  }
}

void write_size_json(std::ostream& out, const std::vector<std::uint8_t>& fill, int version) {
  nlohmann::ordered_json json;
  json["schema"] = "kelp-partition-size";
  json["schema_version"] = JSON_SCHEMA_VERSION;
  json["format_version"] = version;
  json["partition_size"] = (fill.size() + 1) * PAGE_SIZE;
  json["regular_pages"] = fill.size();
  json["entries_per_page"] = MAX_ENTRIES;
  auto& pages = json["pages"] = nlohmann::ordered_json::array();
  for (std::size_t page = 0; page < fill.size(); ++page) {
    pages.push_back({{"page", page}, {"entries_used", fill[page]}});
  }
  out << json.dump() << '\n';
}

// The paths of the "file" rows, in file order.
std::vector<std::string> value_files_of(const std::string& csv_path) {
  const InputFile file = open_input(csv_path, "CSV file");
  CsvReader csv(file.get(), csv_path);
  std::vector<std::string> paths;
  // A file with no header has no rows, so no paths.
  if (!csv.read_header()) return paths;
  CsvRow row;
  while (csv.next_row(row)) {
    // "file" rows without a value add nothing.
    if (row.type == "file" && row.value) paths.emplace_back(*row.value);
  }
  return paths;
}

}  // namespace

int run_size(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  const FormatVersion version = options.version == 1 ? FormatVersion::v1 : FormatVersion::v2;
  // Checked without a partition size, so only the rows themselves decide; every finding goes to
  // `err` as a message, and any error ends with CANNOT_RUN before a report is written.
  const CsvCheckResult checked = check_csv(options.csv, {version, std::nullopt});
  write_finding_messages(err, checked.findings);
  if (has_error(checked.findings)) return CANNOT_RUN;
  if (options.format == "json") {
    write_size_json(out, checked.page_fill, options.version);
  } else {
    write_size_text(out, checked.page_fill);
  }
  return SUCCESS;
}

int run_deps(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  // The CSV file comes first among the dependencies, then each file a row reads, in row order.
  std::vector<RuleFile> files{{"CSV file", options.csv}};
  for (std::string& path : value_files_of(options.csv)) {
    files.push_back({"file a row reads", std::move(path)});
  }
  const RuleFile target{"target image", options.target};
  return write_deps(target, files, options, out, err);
}

}  // namespace kelp::tool
