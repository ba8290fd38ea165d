// The keys file: 4096 bytes holding the 64 key bytes, their CRC-32 and 0xFF
// fill, laid out in kelp/format.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

// Creates the keys file of `key` at `path`, readable by its owner only (0600)
// from the moment it exists, synced and renamed into place. Never replaces
// anything: a name already taken, a dangling symbolic link included, throws
// std::system_error with std::errc::file_exists and leaves it as it was.
// Other failures throw std::system_error or std::runtime_error naming the
// path; nothing is left behind.
void write_keys_file(const std::string& path, const EncryptionKey& key);

// The key of the keys file at `path` (a regular file, pipe or FIFO): its
// first 64 bytes, as `kelp_partition_gen encrypt --inputkey` takes them.
// Throws std::invalid_argument for a file shorter than that, and
// std::system_error or std::runtime_error when it cannot be read.
EncryptionKey read_keys_file(const std::string& path);

}  // namespace kelp
