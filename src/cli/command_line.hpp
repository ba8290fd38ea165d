#pragma once

namespace kelp {

// The program: parses the command line, runs the chosen command and returns
// the exit status.
int run_main(int argc, const char* const* argv);

}  // namespace kelp
