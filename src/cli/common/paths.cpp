/*
 * Output-path rules: finding a file's extension, expanding a leading tilde, creating missing
 * directories one level at a time, refusing an output that is also an input, and placing a file
 * name under --outdir. set_target_filepath combines them in order: it fixes the extension, expands
 * and creates outdir, creates the file's own directory, then returns the joined path.
 * record_start_directory must run before start_directory is read; until it has run, the recorded
 * directory is empty.
 */
#include "cli/common/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "cli/common/run_end.hpp"
#include "io/file_identity.hpp"
#include "io/io_error.hpp"

namespace kelp {

namespace {

// A function-local static, so it exists before first use; it stays empty until
// record_start_directory succeeds.
std::string& start_directory_storage() {
  static std::string directory;
  return directory;
}

std::optional<std::string> home_of_current_user() {
  // HOME is used before the password database, even when HOME is set but empty.
  if (const char* home = std::getenv("HOME")) return std::string(home);
  if (const passwd* entry = getpwuid(getuid())) return std::string(entry->pw_dir);
  return std::nullopt;
}

std::optional<std::string> home_of(const std::string& user) {
  if (const passwd* entry = getpwnam(user.c_str())) return std::string(entry->pw_dir);
  return std::nullopt;
}

// Joins non-empty pieces with one "/" between them and one at the end.
std::string directory_of(const std::string& outdir, const std::string& dir_part) {
  // Example: outdir "out" and dir_part "a/b" give "out/a/b/"; two empty pieces give "", not "/".
  std::string joined;
  for (const std::string* piece : {&outdir, &dir_part}) {
    if (piece->empty()) continue;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += *piece;
  }
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return joined;
}

}  // namespace

// Examples: "dir.v2/img" gives none, because only the last component is searched; "a.tar.bin"
// gives ".bin"; ".bin" and "..bin" give none, because only dots stand before the dot; "img." gives
// ".".
std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return std::nullopt;
  return std::string(name.substr(dot));
}

bool has_bin_extension(std::string_view path) {
  // The comparison is case-sensitive, so ".BIN" is not accepted.
  return extension_of(path) == BIN_EXTENSION;
}

RunEnd extension_refusal(std::string_view path) {
  std::string message = "`";
  message += path;
  message += "`. Only `";
  message += BIN_EXTENSION;
  message += "` extension allowed.";
  return RunEnd::error(message);
}

std::string expand_home(std::string_view path) {
  // "~/x" uses the current user's home and "~name/x" that user's home; an unknown user leaves the
  // path unchanged. Trailing slashes are stripped from the home first, so "~" with home "/" gives
  // "", which becomes "/".
  if (path.empty() || path[0] != '~') return std::string(path);
  const auto slash = path.find('/');
  const std::string user(path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1));
  const std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash);
  auto home = user.empty() ? home_of_current_user() : home_of(user);
  if (!home) return std::string(path);
  while (!home->empty() && home->back() == '/') home->pop_back();
  const std::string expanded = *home + std::string(rest);
  return expanded.empty() ? "/" : expanded;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void make_directories(const std::string& directory) {
  if (directory.empty() || is_directory(directory)) return;
  // Levels to create, deepest first; stop at the first one that exists.
  std::vector<std::string> missing;
  std::string level = directory;
  // The walk stops at the first level that exists, or when no slash is left. Example: "a/b/c" with
  // nothing existing collects "a/b/c", "a/b", "a", and "/x/y" stops at "/".
  while (!level.empty() && !is_directory(level)) {
    while (level.size() > 1 && level.back() == '/') level.pop_back();
    missing.push_back(level);
    const auto slash = level.rfind('/');
    if (slash == std::string::npos) break;
    level = slash == 0 ? "/" : level.substr(0, slash);
  }
  for (std::size_t i = missing.size(); i-- > 0;) {  // shallowest first
    const std::string& level_to_make = missing[i];
    if (::mkdir(level_to_make.c_str(), 0777) == 0) continue;
    const int error = errno;
    // EEXIST is accepted only when the entry is a directory, for example one created between the
    // check and mkdir; a plain file with that name still ends the run.
    if (error == EEXIST && is_directory(level_to_make)) continue;
    throw RunEnd::error("cannot create directory `" + level_to_make + "`: " + std::strerror(error));
  }
}

void refuse_same_file(std::string_view output_noun, const std::string& output,
                      std::string_view other_noun, const std::string& other) {
  if (!is_same_file(output, other)) return;
  std::string message(output_noun);
  message += ' ';
  message += quoted_path(output);
  message += " is the ";
  message += other_noun;
  message += ' ';
  message += quoted_path(other);
  message += "; refusing to overwrite it.";
  throw RunEnd::error(message);
}

// The extension is checked before any directory is made, so a refused name creates nothing. "img"
// becomes "img.bin", "img.txt" is refused, and an empty filepath skips the rule.
std::pair<std::string, std::string> set_target_filepath(std::string outdir, std::string filepath,
                                                        std::ostream& out) {
  outdir = expand_home(outdir);
  if (!filepath.empty()) {
    const auto extension = extension_of(filepath);
    if (!extension) {
      filepath += BIN_EXTENSION;
    } else if (*extension != BIN_EXTENSION) {
      throw extension_refusal(filepath);
    }
  }
  // outdir is created even when the file path turns out to be absolute and outdir is then ignored.
  make_directories(outdir);

  const auto slash = filepath.rfind('/');
  std::string dir_part = slash == std::string::npos ? "" : filepath.substr(0, slash + 1);
  while (dir_part.size() > 1 && dir_part.back() == '/') dir_part.pop_back();
  const bool absolute = !filepath.empty() && filepath[0] == '/';
  // An absolute directory part is created as given; a relative one is created under outdir.
  // Example: outdir "out" with "a/b.bin" creates "out/a/".
  const std::string file_directory = !dir_part.empty() && dir_part[0] == '/'
                                         ? directory_of("", dir_part)
                                         : directory_of(outdir, dir_part);
  make_directories(file_directory);

  if (absolute) {
    // Warns only when outdir differs from the start directory, its default. outdir is then
    // cleared, so an absolute path is returned unchanged with an empty directory.
    if (outdir != start_directory()) {
      out << "\nWarning: `" << filepath
          << "` \n\t==> absolute path given so outdir is ignored for this file.\n";
    }
    outdir.clear();
  }
  if (outdir.empty()) return {outdir, filepath};
  // Example: outdir "out/" and "img.bin" give "out/img.bin", with no doubled slash.
  return {outdir, outdir + (outdir.back() == '/' ? "" : "/") + filepath};
}

const std::string& start_directory() {
  return start_directory_storage();
}

void record_start_directory() {
  std::vector<char> buffer(PATH_MAX);
  // If getcwd fails, for instance on a path longer than the buffer, the stored directory keeps its
  // previous value.
  if (::getcwd(buffer.data(), buffer.size()) != nullptr) start_directory_storage() = buffer.data();
}

}  // namespace kelp
