// The keys file: 4096 bytes holding the 64 key bytes, their CRC-32 and 0xFF
// fill.
//
//   | 0 key[64] | 64 CRC-32 of bytes 0..63, u32 | 68..4095 0xFF |
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelp/encryption_key.hpp"

namespace kelp {

inline constexpr std::size_t KEYS_FILE_SIZE = 4096;
inline constexpr std::size_t KEYS_FILE_CRC_OFFSET = 64;

// The 4096 bytes of the keys file of `key`. They hold a secret: wipe them.
std::vector<std::uint8_t> keys_file_bytes(const EncryptionKey& key);

// The key a keys file holds: its first 64 bytes, as readers of keys files
// take it (the CRC and the rest are not looked at). Throws
// std::invalid_argument when fewer than 64 bytes are given.
EncryptionKey key_from_keys_file(std::span<const std::uint8_t> content);

}  // namespace kelp
