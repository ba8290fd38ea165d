/*
 * Lays out a keys file as the 64 key bytes at its start, 0xFF everywhere else, and a CRC-32 of the
 * key at KEYS_FILE_CRC_OFFSET. Reading uses only the first 64 bytes of the content.
 */
#include "kelp/keys_file.hpp"

#include <stdexcept>
#include <string>

#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "kelp/format.hpp"

namespace kelp {

std::vector<std::uint8_t> keys_file_bytes(const EncryptionKey& key) {
  std::vector<std::uint8_t> file(KEYS_FILE_SIZE, 0xFF);
  std::copy(key.bytes().begin(), key.bytes().end(), file.begin());
  put_u32(file, KEYS_FILE_CRC_OFFSET, crc32(key.bytes()));
  return file;
}

EncryptionKey key_from_keys_file(std::span<const std::uint8_t> content) {
  // Anything shorter than a key is refused here, before from_bytes sees it.
  if (content.size() < EncryptionKey::SIZE) {
    throw std::invalid_argument("a keys file of " + std::to_string(content.size()) +
                                " bytes holds no key; a key needs 64.");
  }
  return EncryptionKey::from_bytes(content.first(EncryptionKey::SIZE));
}

}  // namespace kelp
