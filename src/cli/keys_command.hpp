#pragma once

#include <string>

#include "args.hpp"

namespace kelp {

// Writes a new keys file (mode 0600) under the keys directory of the output
// directory and returns its key as 128 lower-case hexadecimal digits.
std::string generate_key(Args& args);

// The `encrypt` command: checks the key options, reads --inputkey, and runs
// the generation run with encryption on.
void encrypt(Args& args);

}  // namespace kelp
