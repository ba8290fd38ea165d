/*
 * Opens an image file whole, decrypts its entries in place when a keys file is given, and samples
 * its written entries so callers can warn when none verifies. read_key takes a key either as 128
 * hexadecimal digits or as the first bytes of the file.
 */
#include "cli/tool/image_input.hpp"

#include <algorithm>

#include "crypto/wipe.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/reader.hpp"

namespace kelp::tool {

namespace {

// read_file is asked for at most 1 << 20 = 1,048,576 bytes of a keys file.
constexpr std::size_t KEYS_FILE_LIMIT = 1 << 20;
// Two digits per key byte.
constexpr std::size_t HEX_KEY_DIGITS = 2 * EncryptionKey::SIZE;

bool is_hex_digit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly 128 hexadecimal digits, with at most one line break after them.
bool is_hex_key_text(std::span<const std::uint8_t> bytes) {
  // A trailing "\n" and then "\r" are dropped only while more than 128 bytes remain, so "\r\n",
  // "\n" and no ending all pass: 130 bytes ending in "\r\n" leave 128.
  if (bytes.size() > HEX_KEY_DIGITS && bytes.back() == '\n') bytes = bytes.first(bytes.size() - 1);
  if (bytes.size() > HEX_KEY_DIGITS && bytes.back() == '\r') bytes = bytes.first(bytes.size() - 1);
  return bytes.size() == HEX_KEY_DIGITS && std::all_of(bytes.begin(), bytes.end(), is_hex_digit);
}

}  // namespace

EncryptionKey read_key(const std::string& path) {
  std::vector<std::uint8_t> bytes = read_file(path, "keys file", KEYS_FILE_LIMIT);
  const ScopedWipe wipe(bytes);
  if (is_hex_key_text(bytes)) {
    try {
      return EncryptionKey::from_hex({reinterpret_cast<const char*>(bytes.data()), HEX_KEY_DIGITS});
    } catch (const std::invalid_argument& error) {
      throw ToolError("Error: keys file `" + path + "`: " + error.what());
    }
  }
  // Anything that is not hex key text is taken as raw bytes: a file shorter than a key is refused,
  // and a longer one gives only its first EncryptionKey::SIZE bytes.
  if (bytes.size() < EncryptionKey::SIZE) {
    throw ToolError("Error: keys file `" + path + "` holds " + std::to_string(bytes.size()) +
                    " bytes; a key needs 64 bytes or 128 hexadecimal digits");
  }
  return EncryptionKey::from_bytes(std::span(bytes).first(EncryptionKey::SIZE));
}

ImageInput::ImageInput(const std::string& path, const std::optional<std::string>& key_path)
    : path_(path), file_(path, MAX_IMAGE_SIZE), keyed_(key_path.has_value()) {
  if (key_path) {
    const EncryptionKey key = read_key(*key_path);
    try {
      decrypt_entries(file_.bytes(), key);
    } catch (const std::exception& error) {
      throw ToolError("Error: cannot decrypt image `" + path + "` with keys file `" + *key_path +
                      "`: " + error.what());
    }
  }
  // The sample is taken after decryption, so verification sees the decrypted entries.
  sample_ = sample_written_entries(file_.bytes());
}

std::string ImageInput::hint() const {
  if (!nothing_verifies()) return "";
  if (keyed_) {
    return "warning: no written entry of `" + path_ +
           "` verifies after decryption; is the keys file that of this image?";
  }
  return "warning: no written entry of `" + path_ +
         "` verifies; if the image is encrypted, give its keys file with --key";
}

}  // namespace kelp::tool
