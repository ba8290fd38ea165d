// export: the live content as a CSV file the generator reads (with the
// values a field cannot carry in files beside it), or as JSON.
#include <optional>
#include <sstream>

#include "cli/tool/export_output.hpp"
#include "cli/tool/image_input.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_files.hpp"
#include "kelp/reader_export.hpp"
#include "kelp/reader_report.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp::tool {

namespace {

void report_left_out(const CsvExport& plan, std::ostream& err) {
  for (const LeftOut& left : plan.left_out) {
    Finding place{Severity::violation, left.page, left.entry, left.offset, left.key, left.reason};
    err << "warning: left out " << describe(place) << '\n';
  }
}

std::vector<DirectoryFile> value_files(const CsvExport& plan) {
  std::vector<DirectoryFile> files;
  for (const ExportRow& row : plan.rows) {
    if (row.kind == ExportRow::Kind::file_row) files.push_back({row.file_name, row.file_bytes});
  }
  return files;
}

int export_csv(const ImageInput& input, const ExportPaths& paths, std::ostream& err) {
  const CsvExport plan = plan_csv_export(input.view, read_content(input.view));
  std::ostringstream csv;
  try {
    write_csv(csv, plan, paths.files_prefix);
  } catch (const std::invalid_argument& error) {
    throw ToolError("Error: cannot export to `" + paths.csv + "`: " + error.what());
  }
  write_export(paths, std::move(csv).str(), value_files(plan), err);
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
  // Nothing the export reads may be replaced by what it writes.
  std::vector<RunInput> inputs{{"image", options.image}};
  if (options.key) inputs.push_back({"keys file", *options.key});
  std::optional<ExportPaths> paths;
  if (options.format == "csv") {
    paths = export_paths(*options.output);
    refuse_export_over_inputs(*paths, inputs);
  } else if (options.output) {
    refuse_inputs("JSON file", *options.output, inputs);
  }
  const ImageInput input = read_image_input(options.image, options.key);
  const std::string hint = verification_hint(input, options.image, options.key.has_value());
  if (!hint.empty()) err << hint << '\n';
  if (paths) return export_csv(input, *paths, err);
  std::ostringstream json;
  write_content_json(options.output ? json : out, input.view, read_content(input.view));
  if (options.output) write_file_atomically(*options.output, "JSON file", json.str());
  return SUCCESS;
}

}  // namespace kelp::tool
