#pragma once

#include "args.hpp"

namespace kelp {

// The `decrypt` command: encrypted image and keys file to the plain image.
void decrypt(Args& args);

}  // namespace kelp
