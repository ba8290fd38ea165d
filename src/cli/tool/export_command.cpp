// export: the live content as a CSV file the generator reads (with the
// values a field cannot carry in files beside it), or as JSON.
#include <sstream>

#include "cli/tool/image_input.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_files.hpp"
#include "kelp/reader_export.hpp"
#include "kelp/reader_report.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp::tool {

namespace {

// out/dump.csv -> out/dump.values/: named as the CSV path was given, so the
// generator finds the files when it runs where the export ran.
std::string values_directory(const std::string& csv_path) {
  std::string stem = csv_path;
  const std::size_t slash = stem.rfind('/');
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    stem.erase(dot);
  }
  return stem + ".values/";
}

void report_left_out(const CsvExport& plan, std::ostream& err) {
  for (const LeftOut& left : plan.left_out) {
    Finding place{Severity::violation, left.page, left.entry, left.offset, left.key, left.reason};
    err << "warning: left out " << describe(place) << '\n';
  }
}

// Every value file is complete on disk before the CSV that names it.
void write_value_files(const CsvExport& plan, const std::string& directory) {
  FileBatch batch;
  for (const ExportRow& row : plan.rows) {
    if (row.kind != ExportRow::Kind::file_row) continue;
    batch.stage(directory + row.file_name,
                {reinterpret_cast<const char*>(row.file_bytes.data()), row.file_bytes.size()});
  }
  batch.commit();
}

int export_csv(const ImageInput& input, const std::string& csv_path, std::ostream& err) {
  const CsvExport plan = plan_csv_export(input.view, read_content(input.view));
  const std::string directory = values_directory(csv_path);
  std::ostringstream csv;
  try {
    write_csv(csv, plan, directory);
  } catch (const std::invalid_argument& error) {
    throw ToolError("Error: cannot export to `" + csv_path + "`: " + error.what());
  }
  write_value_files(plan, directory);
  write_file_atomically(csv_path, std::move(csv).str());
  report_left_out(plan, err);
  return plan.left_out.empty() ? SUCCESS : FOUND;
}

}  // namespace

int run_export(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  if (options.format == "csv" && !options.output) {
    throw ToolError(
        "Error: export as CSV needs -o OUT.csv: values a CSV field cannot hold are "
        "written to files beside it");
  }
  const ImageInput input = read_image_input(options.image, options.key);
  const std::string hint = verification_hint(input, options.image, options.key.has_value());
  if (!hint.empty()) err << hint << '\n';
  if (options.format == "csv") return export_csv(input, *options.output, err);
  std::ostringstream json;
  write_content_json(options.output ? json : out, input.view, read_content(input.view));
  if (options.output) write_file_atomically(*options.output, json.str());
  return SUCCESS;
}

}  // namespace kelp::tool
