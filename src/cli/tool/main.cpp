/*
 * Entry point: passes the arguments to run_tool_main and returns its status.
 */
#include "cli/tool/tool_command_line.hpp"

int main(int argc, char** argv) {
  return kelp::tool::run_tool_main(argc, argv);
}
