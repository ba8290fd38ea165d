// The keys file: 64 key bytes, their CRC-32, then 0xFF up to 4096 bytes.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "kelp/entry_cipher.hpp"

namespace kelp {

inline constexpr std::size_t KEYS_FILE_SIZE = 4096;
inline constexpr std::size_t KEYS_FILE_CRC_OFFSET = 64;

// 64 bytes from OpenSSL's cryptographically secure generator.
Key random_key();

std::vector<std::uint8_t> keys_file_bytes(const Key& key);

// 128 lower-case hexadecimal digits, high half of each byte first.
std::string key_to_hex(const Key& key);

// keys-MM-DD_HH-MM.bin for the given local time.
std::string default_keys_file_name(const std::tm& local_time);

}  // namespace kelp
