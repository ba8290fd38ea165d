// Where an export writes: the CSV file and, beside it, the directory of the
// values a field cannot hold, committed together as one output.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "io/file_identity.hpp"
#include "io/output_directory.hpp"

namespace kelp::tool {

struct ExportPaths {
  std::string csv;     // as given to -o
  std::string values;  // out/x.csv -> out/x.values, beside the CSV file's destination
  // How the CSV names its value files: "x.values/" relative to its own
  // directory, so the two move together; absolute when -o was.
  std::string files_prefix;
};

// Throws ToolError for a CSV path whose value directory would have its own name.
ExportPaths export_paths(const std::string& csv_path);

// Throws OutputIsInput when the CSV file or the value directory is one of
// `inputs`, or the value directory holds one.
void refuse_export_over_inputs(const ExportPaths& paths, std::span<const RunInput> inputs);

// Writes the CSV text and the value files as one output: an earlier export's
// CSV file and value directory stay exactly as they were unless both are
// replaced. Refusals (a directory or a keys file in the way, a keys file in
// the old value directory) come before anything is made.
void write_export(const ExportPaths& paths, std::string_view csv_text,
                  std::span<const DirectoryFile> files, std::ostream& err);

}  // namespace kelp::tool
