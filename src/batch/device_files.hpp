// The names of a batch's files in the output directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelp/batch.hpp"

namespace kelp {

inline constexpr std::string_view KEYS_DIRECTORY = "keys";

// Why `id` cannot name a device's files; none when it can: empty, holding a
// "/" or a control character, starting with ".", or too long for a file
// name after `prefix`.
std::optional<std::string> unsafe_identifier(std::string_view id, std::string_view prefix);

// Why `prefix` cannot begin file names; none when it can.
std::optional<std::string> unsafe_prefix(std::string_view prefix);

// "<prefix><id>.bin"
std::string image_name(std::string_view prefix, std::string_view id);
// "<prefix><id>.hex"
std::string hex_name(std::string_view prefix, std::string_view id);
// "keys/<prefix><id>.bin"
std::string keys_name(std::string_view prefix, std::string_view id);
// "<prefix>manifest.csv" or ".json"
std::string manifest_name(std::string_view prefix, ManifestFormat format);

// `name` in the output directory.
std::string in_directory(const std::string& directory, std::string_view name);

}  // namespace kelp
