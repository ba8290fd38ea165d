// Splitting and joining paths as text, without touching the file system.
#pragma once

#include <string>
#include <string_view>

namespace kelp {

// The directory part of `path`: "." when there is none, "/" for a name in the root.
std::string directory_part(std::string_view path);

// The last component of `path` (empty when the path ends in a slash).
std::string name_part(std::string_view path);

// The path that a symbolic link at `link_path` with content `target` points to,
// usable from the same working directory as `link_path`.
std::string link_destination(std::string_view link_path, std::string_view target);

}  // namespace kelp
