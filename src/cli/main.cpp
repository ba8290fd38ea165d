/*
 * Entry point: hands the arguments to run_main and returns its status.
 */
#include "command_line.hpp"

int main(int argc, char** argv) {
  return kelp::run_main(argc, argv);
}
