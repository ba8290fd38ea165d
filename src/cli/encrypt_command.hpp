#pragma once

#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_options.hpp"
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
// name that is taken gets -2, -3, ... before its extension. The keys file
// must be none of `run_files`.
EncryptionKey new_keys_file(const KeyCommandOptions& options, const std::vector<RunFile>& run_files,
                            std::ostream& out);

// The `generate-key` command. Returns its exit status.
int generate_key(const KeyCommandOptions& options, std::ostream& out, std::ostream& err);

// The `encrypt` command: checks the key options, reads --inputkey, and runs
// the image run with encryption on. Returns its exit status.
int encrypt(const EncryptCommandOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kelp
