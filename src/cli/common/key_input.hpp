// Keys read from files named on the command line.
#pragma once

#include <string>
#include <string_view>

#include "kelp/encryption_key.hpp"

namespace kelp {

// The first 64 bytes of the file (a keys file, a pipe or a FIFO), as readers
// of keys files take them; ends the run for a file shorter than a key.
// `noun` names the file in messages ("keys file").
EncryptionKey read_key_file(const std::string& path, std::string_view noun);

}  // namespace kelp
