// The image a command reads: the file's bytes, decrypted first when a keys
// file is given, as pages, entries and items.
#pragma once

#include <optional>
#include <string>

#include "kelp/reader.hpp"

namespace kelp::tool {

// Images larger than the largest partition the generator makes are refused.
inline constexpr std::size_t MAX_IMAGE_SIZE = std::size_t{1} << 32;

struct ImageInput {
  ImageView view;
  // Entries are marked written but not one verifies: for an encrypted image
  // read without a key, or with the wrong one, the only entries there are.
  bool nothing_verifies = false;
};

// `key_path`: a keys file whose first 64 bytes are the key, or a file of
// exactly 128 hexadecimal digits (an optional final line break allowed).
// Throws ToolError (status 2) for a file that cannot be read or a key that
// cannot be used.
ImageInput read_image_input(const std::string& path, const std::optional<std::string>& key_path);

// The warning for an image of which no written entry verifies; empty when
// there is no cause for one.
std::string verification_hint(const ImageInput& input, const std::string& path, bool keyed);

}  // namespace kelp::tool
