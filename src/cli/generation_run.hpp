#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "args.hpp"

namespace kelp {

inline constexpr const char* VERSION1_PRINT = "V1 - Multipage Blob Support Disabled";
inline constexpr const char* VERSION2_PRINT = "V2 - Multipage Blob Support Enabled";

// The `generate` command: CSV file to image file. With encryption on and no
// key bytes, a keys file is generated first and its key used.
void generate(Args& args, bool is_encr_enabled = false,
              std::optional<std::vector<std::uint8_t>> encr_key = std::nullopt);

}  // namespace kelp
