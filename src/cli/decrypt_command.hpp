#pragma once

#include <ostream>

#include "cli/command_options.hpp"

namespace kelp {

// The `decrypt` command: encrypted image and keys file to the plain image.
// Returns its exit status.
int decrypt(const DecryptCommandOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kelp
