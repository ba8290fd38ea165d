// kelp_partition_tool build: an image from a content document, the JSON
// that export --format json writes.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/tool/batch_command.hpp"

namespace kelp::tool {

struct BuildCommandOptions {
  std::string document;
  std::string size;
  std::string output;
  std::optional<int> version;  // default: the document's, else 2
  std::optional<std::string> inputkey;
};

// Registers the subcommand; choosing it sets `chosen`.
void add_build_command(CLI::App& app, ToolCommand& chosen);

// Status 1 for a document, size or key refused, 2 for a command line that
// does not fit or a file that cannot be read or written.
int run_build(const BuildCommandOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kelp::tool
