// Small fixed files that "file" rows read in place of the paths in the fuzz
// input, so that no run reads an arbitrary file.
#pragma once

#include <string>
#include <string_view>

namespace kelp::fuzz {

// The path of one of the fixed files, chosen by the requested path's length.
const std::string& value_file_for(std::string_view requested_path);

}  // namespace kelp::fuzz
