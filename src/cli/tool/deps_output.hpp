// Where deps writes its rule: standard output or a depfile, and, with a link
// directory, the symbolic links the rule names the files by.
#pragma once

#include <ostream>
#include <vector>

#include "cli/tool/depfile.hpp"
#include "cli/tool/tool_commands.hpp"

namespace kelp::tool {

// Writes the rule of `target` on `files` (the CSV file first) as
// `options.output` and `options.link_dir` ask. Refuses, before anything is
// written, a depfile or link directory that is or holds one of the files or
// the target. Returns the exit status.
int write_deps(const RuleFile& target, const std::vector<RuleFile>& files,
               const ToolOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kelp::tool
