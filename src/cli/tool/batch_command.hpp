// kelp_partition_tool batch: one image per device from a template and a
// values table, through the library's run_batch.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "cli/tool/tool_commands.hpp"

namespace CLI {
class App;
}

namespace kelp::tool {

struct BatchCommandOptions {
  std::string template_path;
  std::string values_path;
  std::string size;
  std::string id_column;
  std::string outdir;
  std::string prefix;
  int version = 2;
  bool keygen = false;
  std::optional<std::string> inputkey;
  unsigned jobs = 0;  // one per core
  std::string format = "csv";
  std::optional<std::string> hex_address;
};

using ToolCommand = std::function<int(const ToolOptions&, std::ostream&, std::ostream&)>;

// Registers the subcommand; choosing it sets `chosen`.
void add_batch_command(CLI::App& app, ToolCommand& chosen);

// Runs a batch; progress goes to `err` as a bar when `err_is_terminal`. A
// batch stopped by SIGINT, SIGTERM, SIGHUP or SIGXFSZ from another process
// removes what it wrote and then ends the process by that signal. A write
// beyond the file size limit, and a report that `out` cannot take, are
// failures like any other: what the batch wrote is removed, status 2.
int run_batch_command(const BatchCommandOptions& options, std::ostream& out, std::ostream& err,
                      bool err_is_terminal);

}  // namespace kelp::tool
