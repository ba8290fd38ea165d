/*
 * Reads one key from a file named on the command line. A buffer of EncryptionKey::SIZE bytes is
 * filled by one read call and becomes the key, and any bytes after the key are left unread.
 */
#include "cli/common/key_input.hpp"

#include <cstdint>
#include <vector>

#include "cli/common/run_end.hpp"
#include "crypto/wipe.hpp"
#include "io/input_stream.hpp"

namespace kelp {

EncryptionKey read_key_file(const std::string& path, std::string_view noun) {
  InputStream input(path, std::string(noun), UINT64_MAX);
  std::vector<std::uint8_t> bytes(EncryptionKey::SIZE);
  const ScopedWipe wipe(bytes);
  const std::size_t got = input.read(bytes);
  // A short file ends the run, and the message gives the number of bytes actually read.
  if (got < EncryptionKey::SIZE) {
    throw RunEnd::error(std::string(noun) + " `" + path + "` holds " + std::to_string(got) +
                        " bytes; a key needs 64.");
  }
  return EncryptionKey::from_bytes(bytes);
}

}  // namespace kelp
