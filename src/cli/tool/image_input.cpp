#include "cli/tool/image_input.hpp"

#include <algorithm>

#include "cli/tool/tool_files.hpp"
#include "kelp/entry_cipher.hpp"

namespace kelp::tool {

namespace {

constexpr std::size_t KEYS_FILE_LIMIT = 1 << 20;
constexpr std::size_t HEX_KEY_DIGITS = 2 * KEY_SIZE;

bool is_hex_digit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly 128 hexadecimal digits, with at most one line break after them.
bool is_hex_key_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > HEX_KEY_DIGITS && bytes.back() == '\n') bytes = bytes.first(bytes.size() - 1);
  if (bytes.size() > HEX_KEY_DIGITS && bytes.back() == '\r') bytes = bytes.first(bytes.size() - 1);
  return bytes.size() == HEX_KEY_DIGITS && std::all_of(bytes.begin(), bytes.end(), is_hex_digit);
}

Key read_key(const std::string& path) {
  std::vector<std::uint8_t> bytes = read_file(path, "keys file", KEYS_FILE_LIMIT);
  const ScopedWipe wipe(bytes);
  if (is_hex_key_text(bytes)) {
    try {
      return resolve_key({reinterpret_cast<const char*>(bytes.data()), HEX_KEY_DIGITS});
    } catch (const std::invalid_argument& error) {
      throw ToolError("Error: keys file `" + path + "`: " + error.what());
    }
  }
  if (bytes.size() < KEY_SIZE) {
    throw ToolError("Error: keys file `" + path + "` holds " + std::to_string(bytes.size()) +
                    " bytes; a key needs 64 bytes or 128 hexadecimal digits");
  }
  Key key{};
  std::copy_n(bytes.begin(), KEY_SIZE, key.begin());
  return key;
}

bool no_written_item_verifies(const ImageView& view) {
  bool any_written = false;
  for (const PageView& page : view.pages) {
    for (const Item& item : page.items) {
      if (item.state != EntryState::written) continue;
      if (item.crc_good()) return false;
      any_written = true;
    }
  }
  return any_written;
}

}  // namespace

ImageInput read_image_input(const std::string& path, const std::optional<std::string>& key_path) {
  InputImage bytes(path, MAX_IMAGE_SIZE);
  if (key_path) {
    Key key = read_key(*key_path);
    const ScopedWipe wipe(key);
    try {
      decrypt_entries(bytes.bytes(), key);
    } catch (const std::exception& error) {
      throw ToolError("Error: cannot decrypt image `" + path + "` with keys file `" + *key_path +
                      "`: " + error.what());
    }
  }
  ImageInput input;
  input.view = read_image(bytes.bytes());
  input.nothing_verifies = no_written_item_verifies(input.view);
  return input;
}

std::string verification_hint(const ImageInput& input, const std::string& path, bool keyed) {
  if (!input.nothing_verifies) return "";
  if (keyed) {
    return "warning: no written entry of `" + path +
           "` verifies after decryption; is the keys file that of this image?";
  }
  return "warning: no written entry of `" + path +
         "` verifies; if the image is encrypted, give its keys file with --key";
}

}  // namespace kelp::tool
