// Where an export writes: the CSV file and, beside it, the directory of the
// values a field cannot hold, committed together as one output.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "io/file_identity.hpp"
#include "io/output_directory.hpp"
#include "io/output_file.hpp"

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

// Commits the CSV file and the value files as one output: an earlier
// export's CSV file and value directory stay exactly as they were unless both
// are replaced. `csv` is the CSV file's output (for paths.csv, named "CSV
// file"), its text written as the rows were made, so that no copy of the
// whole text is held. Refusals of the value directory (a file or a keys file
// in the way) come before it is made; the CSV file is then discarded.
void write_export(const ExportPaths& paths, OutputFile& csv, std::span<const DirectoryFile> files,
                  std::ostream& err);

}  // namespace kelp::tool
