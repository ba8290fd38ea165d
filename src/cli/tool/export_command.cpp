// export: the live content as a CSV file the generator reads (with the
// values a field cannot carry in files beside it), or as JSON. Every value
// left out is named on the error stream, and the status is then 1.
#include <deque>
#include <optional>

#include "cli/tool/export_output.hpp"
#include "cli/tool/image_partition.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_files.hpp"
#include "cli/tool/tool_message.hpp"
#include "kelp/reader_export.hpp"
#include "kelp/reader_report.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp::tool {

namespace {

void report_left_out(const std::string& image, const ImagePartition& input, const LeftOut& left,
                     std::ostream& err) {
  write_message(
      err, {Level::warning,
            place_in_image(image, left.page, left.entry, left.key, input.file_offset(left.offset)),
            "left out: " + left.reason, ""});
}

// The CSV text and the values a field cannot hold, gathered as the rows
// come, for the export to write as one output; what is left out is kept to
// be named once the export is written.
class CsvRows : public ExportSink {
 public:
  CsvRows(std::ostream& csv, std::string files_prefix)
      : csv_(csv), files_prefix_(std::move(files_prefix)) {}

  void row(const ExportRow& row) override {
    write_csv_row(csv_, row, files_prefix_);
    if (row.kind != ExportRow::Kind::file_row) return;
    // A deque: the spans handed out stay valid as it grows.
    const std::vector<std::uint8_t>& bytes = file_bytes_.emplace_back(row.file_bytes);
    files_.push_back({row.file_name, bytes});
  }
  void left_out(const LeftOut& left) override { left_out_.push_back(left); }

  const std::vector<DirectoryFile>& files() const { return files_; }
  const std::vector<LeftOut>& left_out_values() const { return left_out_; }

 private:
  std::ostream& csv_;
  std::string files_prefix_;
  std::deque<std::vector<std::uint8_t>> file_bytes_;
  std::vector<DirectoryFile> files_;
  std::vector<LeftOut> left_out_;
};

int export_csv(const std::string& image, ImagePartition& input, const ExportPaths& paths,
               std::ostream& err) {
  const Content content = read_content(input.bytes());
  OutputStream csv(paths.csv, "CSV file");
  CsvRows rows(csv, paths.files_prefix);
  try {
    write_csv_head(csv, export_head(input.bytes(), content));
    plan_csv_export(content, rows);
  } catch (const std::invalid_argument& error) {
    throw ToolError("cannot export to `" + paths.csv + "`: " + error.what());
  }
  write_export(paths, csv.file(), rows.files(), err);
  for (const LeftOut& left : rows.left_out_values()) report_left_out(image, input, left, err);
  return rows.left_out_values().empty() ? SUCCESS : FOUND;
}

}  // namespace

int run_export(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  if (options.format == "csv" && !options.output) {
    throw ToolError(
        "export as CSV needs -o OUT.csv: values a CSV field cannot hold are "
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
  ImagePartition input(options.image, options.key, options.partition);
  input.require_content();
  if (paths) return export_csv(options.image, input, *paths, err);
  const Content content = read_content(input.bytes());
  for (const UnreadValue& unread : content.unread()) {
    report_left_out(options.image, input,
                    {unread.page, unread.entry, unread.offset(), unread.key.str(), unread.reason()},
                    err);
  }
  if (options.output) {
    OutputStream json(*options.output, "JSON file");
    write_content_json(json, input.bytes(), content, input.partition_offset());
    json.commit();
  } else {
    write_content_json(out, input.bytes(), content, input.partition_offset());
  }
  return content.unread().empty() ? SUCCESS : FOUND;
}

}  // namespace kelp::tool
