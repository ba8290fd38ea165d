#pragma once

namespace kelp::tool {

// kelp_partition_tool: parses the command line, runs the chosen command and
// returns the exit status.
int run_tool_main(int argc, const char* const* argv);

}  // namespace kelp::tool
