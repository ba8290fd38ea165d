#pragma once

#include <ctime>
#include <string>

#include "args.hpp"
#include "kelp/encryption_key.hpp"

namespace kelp {

// keys-MM-DD_HH-MM.bin for the given local time.
std::string default_keys_file_name(const std::tm& local_time);

// Writes a new keys file (mode 0600) under the keys directory of the output
// directory and returns its key.
EncryptionKey generate_key(Args& args);

// The `encrypt` command: checks the key options, reads --inputkey, and runs
// the generation run with encryption on.
void encrypt(Args& args);

}  // namespace kelp
