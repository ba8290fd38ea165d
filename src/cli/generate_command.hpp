#pragma once

#include <optional>

#include "args.hpp"
#include "kelp/encryption_key.hpp"

namespace kelp {

inline constexpr const char* VERSION1_PRINT = "V1 - Multipage Blob Support Disabled";
inline constexpr const char* VERSION2_PRINT = "V2 - Multipage Blob Support Enabled";

// The `generate` command: CSV file to image file. With encryption on and no
// key, a keys file is generated first and its key used.
void generate(Args& args, bool is_encr_enabled = false,
              std::optional<EncryptionKey> encr_key = std::nullopt);

}  // namespace kelp
