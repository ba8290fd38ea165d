// Small fixed files that "file" rows read in place of the paths in the fuzz
// input, so that no run reads an arbitrary file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelp::fuzz {

// The path of one of the fixed files, chosen by the requested path's length.
const std::string& value_file_for(std::string_view requested_path);

// Reads the fixed file chosen for the requested path, as "file" rows read files.
std::vector<std::uint8_t> read_fixed_value_file(const std::string& requested_path,
                                                std::string_view key, std::size_t max_bytes);

}  // namespace kelp::fuzz
