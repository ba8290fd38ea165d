// The keys file: 4096 bytes holding the 64 key bytes, their CRC-32 and 0xFF
// fill, laid out in kelp/format.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelp/encryption_key.hpp"
#include "kelp/format.hpp"

namespace kelp {

// The 4096 bytes of the keys file of `key`. They hold a secret: wipe them.
std::vector<std::uint8_t> keys_file_bytes(const EncryptionKey& key);

// The key a keys file holds: its first 64 bytes, as readers of keys files
// take it (the CRC and the rest are not looked at). Throws
// std::invalid_argument when fewer than 64 bytes are given.
EncryptionKey key_from_keys_file(std::span<const std::uint8_t> content);

}  // namespace kelp
