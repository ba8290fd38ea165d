#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "kelp/encryption_key.hpp"

namespace kelp {

// keys-MM-DD_HH-MM.bin for the given local time.
std::string default_keys_file_name(const std::tm& local_time);

// A file the run reads or writes, which a keys file must not be: its noun
// for messages and its path.
using RunFile = std::pair<std::string, std::string>;

// Writes a new keys file, readable by its owner only, under the keys
// directory of the output directory, and returns its key. An existing file
// is never replaced: a --keyfile name that exists ends the run, a default
// name that is taken gets -2, -3, ... before its extension.
EncryptionKey generate_key(Args& args, const std::vector<RunFile>& run_files = {});

// The `encrypt` command: checks the key options, reads --inputkey, and runs
// the generation run with encryption on.
void encrypt(Args& args);

}  // namespace kelp
