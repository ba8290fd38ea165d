/*
 * Decides which file a path names, so that outputs can be checked against inputs.
 * locate_destination stats the path and, for a regular file or nothing, follows the symbolic links
 * at its end with lstat and readlink. is_same_file compares device and inode when both files
 * exist, and otherwise compares the text built by comparable_path. lies_within climbs from a path
 * towards the root, looking for the directory's inode. refuse_inputs and refuse_inputs_within
 * apply these tests to each input in turn.
 */
#include "io/file_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "io/io_error.hpp"
#include "io/path_parts.hpp"

namespace kelp {

namespace {

// The content of the symbolic link at `path`, or the errno.
int read_link(const std::string& path, std::string& target) {
  // readlink adds no terminator and does not report truncation, so a result that fills the buffer
  // may be cut off and the buffer doubles: a target filling a 4096-byte buffer is read again with
  // 8192.
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(length));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string working_directory() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Any failure other than a buffer that is too small gives an empty string.
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Empty parts, from repeated or trailing slashes, and "." are dropped; ".." is kept for
    // comparable_path to apply. For "/a//./b/" this gives {a, b}.
    if (!part.empty() && part != ".") components.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

// The path made absolute: its longest existing leading part canonical, the
// rest normalised as text (".." removes the component before it).
std::string comparable_path(const std::string& path) {
  const std::string absolute = path.starts_with('/') ? path : working_directory() + "/" + path;
  const std::vector<std::string> components = components_of(absolute);
  std::string base = "/";
  std::size_t rest = 0;
  // Tries the longest prefix first and drops one component at a time until realpath succeeds. For
  // "/tmp/new/../x" with only /tmp existing, base becomes the canonical "/tmp" and rest is 1; then
  // "new", ".." and "x" are applied as text. If no prefix resolves, base stays "/".
  for (std::size_t count = components.size(); count > 0; --count) {
    std::string prefix;
    for (std::size_t i = 0; i < count; ++i) prefix += "/" + components[i];
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(prefix.c_str(), nullptr),
                                                           &std::free);
    if (real) {
      base = real.get();
      rest = count;
      break;
    }
  }
  for (std::size_t i = rest; i < components.size(); ++i) {
    if (components[i] == "..") {
      base = directory_part(base);
    } else {
      // Avoids a double slash when base is the root.
      base += (base == "/" ? "" : "/") + components[i];
    }
  }
  return base;
}

// Follows the symbolic links at the end of `path`; returns 0 or the errno.
int follow_links(std::string& path) {
  for (int hops = 0;; ++hops) {
    struct stat info {};
    // A missing path ends the walk without error, so a dangling link leaves `path` at its target.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) return 0;
    // Checked before the next readlink, so a path that is still a link after MAX_LINK_HOPS links
    // have been followed gives ELOOP.
    if (hops == MAX_LINK_HOPS) return ELOOP;
    std::string target;
    if (const int error = read_link(path, target); error != 0) return error;
    path = link_destination(path, target);
  }
}

}  // namespace

int locate_destination(const std::string& path, Destination& destination) {
  destination = Destination{path, false, {}};
  // stat follows links, so this tests the final file. Anything that exists and is not regular
  // keeps the path as given, with no link followed here.
  if (::stat(path.c_str(), &destination.info) == 0) {
    destination.exists = true;
    if (!S_ISREG(destination.info.st_mode)) return 0;
  } else if (errno != ENOENT) {
    return errno;
  }
  // Reached only for a regular file or a path that stat found missing.
  return follow_links(destination.path);
}

std::string resolve_destination(const std::string& path, std::string_view noun) {
  check_path_text("cannot resolve", noun, path);
  Destination destination;
  if (const int error = locate_destination(path, destination); error != 0) {
    throw_system_error(error, "cannot resolve", noun, path);
  }
  return destination.path;
}

bool name_taken(const std::string& path) {
  struct stat info {};
  // A path containing a NUL byte would be cut short by c_str, so it counts as not taken.
  return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &info) == 0;
}

bool is_same_file(const std::string& a, const std::string& b) {
  if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
  // A path that cannot be followed (a loop) names no file; it stands for itself.
  Destination located;
  const std::string first = locate_destination(a, located) == 0 ? located.path : a;
  const std::string second = locate_destination(b, located) == 0 ? located.path : b;
  struct stat first_info {
  }, second_info{};
  // If either file is missing, the paths are compared as text instead.
  if (::stat(first.c_str(), &first_info) == 0 && ::stat(second.c_str(), &second_info) == 0) {
    return first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
  }
  return comparable_path(first) == comparable_path(second);
}

bool lies_within(const std::string& path, const std::string& directory) {
  if (path.find('\0') != std::string::npos || directory.find('\0') != std::string::npos) {
    return false;
  }
  struct stat target {};
  if (::stat(directory.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return false;
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  // realpath fails for a path that does not exist; comparable_path then canonicalises its longest
  // existing prefix.
  std::string level = real ? std::string(real.get()) : comparable_path(path);
  // Compares each level with the directory by device and inode, so differently spelled paths to it
  // still match. The climb ends at the root or at an empty level.
  for (;;) {
    struct stat info {};
    if (::stat(level.c_str(), &info) == 0 && info.st_dev == target.st_dev &&
        info.st_ino == target.st_ino) {
      return true;
    }
    if (level == "/" || level.empty()) return false;
    level = directory_part(level);
  }
}

void refuse_inputs(std::string_view output_noun, const std::string& output,
                   std::span<const RunInput> inputs) {
  // Stops at the first match, so the order of `inputs` decides which input the error names.
  for (const RunInput& input : inputs) {
    if (is_same_file(output, input.path)) {
      throw OutputIsInput(std::string(output_noun), output, input.noun, input.path);
    }
  }
}

void refuse_inputs_within(std::string_view directory_noun, const std::string& directory,
                          std::span<const RunInput> inputs) {
  for (const RunInput& input : inputs) {
    if (lies_within(input.path, directory)) {
      throw OutputIsInput(std::string(directory_noun), directory, input.noun, input.path,
                          OutputIsInput::Relation::inside);
    }
  }
}

}  // namespace kelp
