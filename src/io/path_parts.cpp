/*
 * Splits paths into a directory and a last name, and resolves a symbolic link's target against the
 * link's directory, purely as text.
 */
#include "io/path_parts.hpp"

namespace kelp {

std::string directory_part(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Trailing slashes go: "a//b" gives "a", and "/x" leaves nothing, which becomes "/".
  std::string_view directory = path.substr(0, slash);
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  return directory.empty() ? "/" : std::string(directory);
}

std::string name_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string link_destination(std::string_view link_path, std::string_view target) {
  if (target.starts_with('/') || link_path.find('/') == std::string_view::npos) {
    return std::string(target);
  }
  std::string destination = directory_part(link_path);
  // A link "/l" with target "t" gives "/t", with no doubled slash.
  if (destination != "/") destination += '/';
  destination += target;
  return destination;
}

}  // namespace kelp
