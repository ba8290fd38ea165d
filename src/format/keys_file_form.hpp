// Recognising a keys file by its bytes.
#pragma once

#include <cstdint>
#include <span>

namespace kelp {

// True when `bytes` have the form of a keys file: 4096 bytes, the CRC-32 of
// the first 64 at 64..67, 0xFF after them.
bool has_keys_file_form(std::span<const std::uint8_t> bytes);

}  // namespace kelp
