// Keys files on disk, by the rules the executables keep: created 0600, never
// replacing a file, read as their first 64 bytes.
#include <cerrno>
#include <system_error>

#include "io/input_stream.hpp"
#include "io/io_error.hpp"
#include "io/output_file.hpp"
#include "kelp/keys_file.hpp"
#include "wipe.hpp"

namespace kelp {

namespace {

constexpr const char* KEYS_NOUN = "keys file";

}  // namespace

void write_keys_file(const std::string& path, const EncryptionKey& key) {
  std::vector<std::uint8_t> content = keys_file_bytes(key);
  // The key bytes in `content` are wiped when the function is left, whether it returns or throws.
  const ScopedWipe wipe(content);
  // Opened with options for secret content that never replaces an existing file.
  OutputFile file(path, KEYS_NOUN, {.secret = true, .never_replace = true});
  file.write(content);
  // A commit that does not go through is reported as an existing file, with EEXIST.
  if (!file.try_commit()) {
    throw std::system_error(
        EEXIST, std::generic_category(),
        "keys file " + quoted_path(path) + " already exists; a keys file is never replaced");
  }
}

EncryptionKey read_keys_file(const std::string& path) {
  InputStream input(path, KEYS_NOUN, UINT64_MAX);
  std::vector<std::uint8_t> bytes(EncryptionKey::SIZE);
  // The buffer is wiped when the function is left, even when the length check throws.
  const ScopedWipe wipe(bytes);
  // At most 64 bytes are read, the buffer's size; any bytes after them are never read.
  const std::size_t got = input.read(bytes);
  if (got < EncryptionKey::SIZE) {
    throw std::invalid_argument("keys file " + quoted_path(path) + " holds " + std::to_string(got) +
                                " bytes; a key needs 64");
  }
  return EncryptionKey::from_bytes(bytes);
}

}  // namespace kelp
