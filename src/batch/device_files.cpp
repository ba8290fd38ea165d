/*
 * Derives every output file name from a prefix and a device identifier, and decides whether those
 * parts are fit to be one path component. A part is refused when it holds a "/", holds a control
 * character or starts with a dot. An identifier is also refused when empty, or when prefix,
 * identifier and extension come to more than 255 bytes. Image and Intel HEX names differ only in
 * their same-length extension, and the keys file reuses the image name inside KEYS_DIRECTORY, so
 * the single length check covers all three.
 */
#include "batch/device_files.hpp"

namespace kelp {

namespace {

constexpr std::size_t MAX_NAME = 255;  // NAME_MAX of Linux file systems
constexpr std::string_view IMAGE_EXTENSION = ".bin";
constexpr std::string_view HEX_EXTENSION = ".hex";  // as long as IMAGE_EXTENSION
// Keeps the single length check in unsafe_identifier, which measures with IMAGE_EXTENSION, valid
// for Intel HEX names too.
static_assert(HEX_EXTENSION.size() == IMAGE_EXTENSION.size());

// A C0 or C1 control character, or DEL, in UTF-8 text.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // C1 controls U+0080 to U+009F are encoded as 0xC2 followed by a byte from 0x80 to 0x9F, which
    // the single-byte test above does not catch.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) return true;
  }
  return false;
}

std::optional<std::string> unsafe_name_part(std::string_view text) {
  if (text.find('/') != std::string_view::npos) return "holds a \"/\"";
  if (has_control_character(text)) return "holds a control character";
  // A leading dot also refuses the names "." and "..".
  if (text.starts_with('.')) return "starts with \".\"";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unsafe_identifier(std::string_view id, std::string_view prefix) {
  if (id.empty()) return "is empty";
  if (auto reason = unsafe_name_part(id)) return reason;
  // For example, a prefix "dev-" (4 bytes), a 248-byte identifier and ".bin" (4 bytes) make 256
  // and are refused.
  if (prefix.size() + id.size() + IMAGE_EXTENSION.size() > MAX_NAME) {
    return "makes a file name longer than " + std::to_string(MAX_NAME) + " bytes";
  }
  return std::nullopt;
}

std::optional<std::string> unsafe_prefix(std::string_view prefix) {
  return unsafe_name_part(prefix);
}

std::string image_name(std::string_view prefix, std::string_view id) {
  std::string name(prefix);
  name += id;
  name += IMAGE_EXTENSION;
  return name;
}

std::string hex_name(std::string_view prefix, std::string_view id) {
  std::string name(prefix);
  name += id;
  name += HEX_EXTENSION;
  return name;
}

std::string keys_name(std::string_view prefix, std::string_view id) {
  std::string name(KEYS_DIRECTORY);
  name += '/';
  return name + image_name(prefix, id);
}

std::string manifest_name(std::string_view prefix, ManifestFormat format) {
  std::string name(prefix);
  // The name depends only on the prefix and the format, not on any device.
  name += format == ManifestFormat::json ? "manifest.json" : "manifest.csv";
  return name;
}

std::string in_directory(const std::string& directory, std::string_view name) {
  // An empty directory gives the bare name. "out" with "a.bin" gives "out/a.bin", and "out/" gives
  // the same.
  if (directory.empty() || directory.ends_with('/')) return directory + std::string(name);
  return directory + "/" + std::string(name);
}

}  // namespace kelp
