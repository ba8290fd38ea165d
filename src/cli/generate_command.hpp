// The generate command, and the image run that encrypt shares.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/command_options.hpp"
#include "kelp/encryption_key.hpp"

namespace kelp {

inline constexpr const char* VERSION1_PRINT = "V1 - Multipage Blob Support Disabled";
inline constexpr const char* VERSION2_PRINT = "V2 - Multipage Blob Support Enabled";

// Where an encrypted image run gets its key: the key of --inputkey, or else
// a new keys file (named by --keyfile, or by the time).
struct ImageEncryption {
  std::optional<EncryptionKey> key;
  std::optional<std::string> inputkey;  // the path the key came from
  std::optional<std::string> keyfile;
};

// The `generate` command: CSV file to image file. Returns its exit status.
int generate(const ImageCommandOptions& options, std::ostream& out, std::ostream& err);

// The image run of generate, and of encrypt with `encryption`. Returns
// GEN_SUCCESS or GEN_BAD_ROW; throws for every other failure.
int write_image(const ImageCommandOptions& options,
                const std::optional<ImageEncryption>& encryption, std::ostream& out,
                std::ostream& err);

}  // namespace kelp
