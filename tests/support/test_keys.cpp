/*
 * Builds keys-file text from a key whose bytes follow an arithmetic pattern, through the library's
 * own keys-file writer, so it matches what the generator writes.
 */
#include "test_keys.hpp"

#include <cstdint>
#include <vector>

#include "kelp/encryption_key.hpp"
#include "kelp/keys_file.hpp"

namespace kelp::test {

std::string patterned_keys_file(unsigned step, unsigned start) {
  std::vector<std::uint8_t> key(EncryptionKey::SIZE);
  // The cast wraps the value mod 256.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(step * i + start);
  const auto bytes = keys_file_bytes(EncryptionKey::from_bytes(key));
  return {bytes.begin(), bytes.end()};
}

}  // namespace kelp::test
