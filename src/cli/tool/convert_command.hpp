// kelp_partition_tool convert: an image to Intel HEX with its flash
// address, and Intel HEX back to exactly the partition.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "cli/tool/batch_command.hpp"

namespace kelp::tool {

struct ConvertOptions {
  std::string input;
  std::string output;
  std::string to;  // "ihex" or "bin"
  std::optional<std::string> address;
  std::optional<std::string> size;         // bin: the partition's size
  std::optional<std::size_t> record_size;  // ihex: data bytes a record
};

// Registers the subcommand; choosing it sets `chosen`.
void add_convert_command(CLI::App& app, ToolCommand& chosen);

// Status 1 for an input refused (not whole pages, a fault in the HEX text,
// past the 4 GiB address space), 2 for a command line that does not fit or
// a file that cannot be read or written.
int run_convert(const ConvertOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kelp::tool
