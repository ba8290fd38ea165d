/*
 * Turns the -o path into three things: the CSV file, a value directory beside its destination
 * named by the CSV's stem plus ".values", and the prefix the CSV names value files by. It refuses
 * outputs that are or hold an input, and writes the CSV and the directory as one commit,
 * completing the CSV before the directory is filled and swapped in.
 */
#include "cli/tool/export_output.hpp"

#include "cli/tool/tool_files.hpp"
#include "io/io_error.hpp"
#include "io/path_parts.hpp"

namespace kelp::tool {

namespace {

constexpr std::string_view VALUES_SUFFIX = ".values";

// "x.csv" -> "x", "x" -> "x", ".x" -> ".x"
std::string stem_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // Only the last dot counts, so "a.b.csv" gives "a.b".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

ExportPaths export_paths(const std::string& csv_path) {
  const std::string destination = resolve_destination(csv_path, "CSV file");
  const std::string name = name_part(destination);
  const std::string values_name = stem_of(name) + std::string(VALUES_SUFFIX);
  // Only a CSV name whose stem already ends in .values can match: "x.values" gives stem "x", and
  // so "x.values" again.
  if (values_name == name) {
    throw ToolError("cannot export to " + quoted_path(csv_path) +
                    ": its value directory would have the same name; the CSV file's name must "
                    "not end in `.values`");
  }
  // A destination with no slash lies in the working directory, so the value directory is its bare
  // name.
  const bool beside = destination.find('/') == std::string::npos;
  const std::string values = beside ? values_name : directory_part(destination) + "/" + values_name;
  const bool absolute = csv_path.starts_with('/');
  // For a destination of out/x.csv, values is "out/x.values" and the prefix is "x.values/"; an
  // absolute -o makes the full values path the prefix instead.
  return {csv_path, values, (absolute ? values : values_name) + "/"};
}

void refuse_export_over_inputs(const ExportPaths& paths, std::span<const RunInput> inputs) {
  refuse_inputs("CSV file", paths.csv, inputs);
  refuse_inputs("value directory", paths.values, inputs);
  refuse_inputs_within("value directory", paths.values, inputs);
}

void write_export(const ExportPaths& paths, OutputFile& csv, std::span<const DirectoryFile> files,
                  std::ostream& err) {
  OutputDirectory values(paths.values, "value directory");
  values.refuse_keys_files(files);
  // The CSV file is on disk before the directory it names takes its place.
  csv.complete();
  for (const DirectoryFile& file : files) values.add(file);
  values.swap_in();
  values.commit_with(csv);
  warn_of_leftover(values, err);
}

}  // namespace kelp::tool
