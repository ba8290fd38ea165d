// The exit statuses of both executables, in one place: scripts, build
// systems and factory stations test them, so each keeps its meaning.
#pragma once

namespace kelp {

// kelp_partition_gen.
inline constexpr int GEN_SUCCESS = 0;
// Refused input (size, extension, paths, files, keys) or a failure while the
// rows are read; the destination is as it was.
inline constexpr int GEN_REFUSED = 1;
// The command line does not fit the command table.
inline constexpr int GEN_COMMAND_LINE = 2;
// A bad CSV row ("Error:" and its message on standard output); the shell
// sees 254.
inline constexpr int GEN_BAD_ROW = -2;

}  // namespace kelp

namespace kelp::tool {

// kelp_partition_tool.
inline constexpr int SUCCESS = 0;
// verify and map: violations; diff: differences; export: a value left out;
// check: errors.
inline constexpr int FOUND = 1;
// batch, build and convert: the input is refused (named with its place);
// nothing is written.
inline constexpr int REFUSED = 1;
// The command line, an input or an output failed.
inline constexpr int CANNOT_RUN = 2;

}  // namespace kelp::tool
