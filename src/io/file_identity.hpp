// Which file a path names, so that a run never writes over a file it reads or
// writes, however the two paths are spelled.
#pragma once

#include <sys/stat.h>

#include <span>
#include <string>
#include <string_view>

namespace kelp {

// Symbolic links followed before a path is given up as a loop.
inline constexpr int MAX_LINK_HOPS = 40;

// Where an output for a path goes.
struct Destination {
  // For a regular file, or nothing, at the path: the file to replace, found by
  // following the symbolic links at the end of the path (relative targets taken
  // against the link's directory, dangling links included). For anything else
  // (a device, a FIFO, a directory): the path as given, left to the system to
  // follow, as links such as /proc/self/fd/N need.
  std::string path;
  bool exists = false;
  struct stat info {};  // of the existing file
};

// Returns 0 and sets `destination`, or the errno: ELOOP after MAX_LINK_HOPS
// links, or what stat, lstat or readlink reported.
int locate_destination(const std::string& path, Destination& destination);

// Destination::path, throwing std::system_error naming `noun` and the path as given.
std::string resolve_destination(const std::string& path, std::string_view noun = "output file");

// True when something exists at `path` itself, a dangling symbolic link included.
bool name_taken(const std::string& path);

// True when `a` and `b` name one file: both exist and share device and inode;
// or one or both do not exist yet and their destinations, made absolute with
// the existing directories canonical and the rest normalised as text, are the
// same path. Never throws.
bool is_same_file(const std::string& a, const std::string& b);

// True when the directory `directory` exists and `path`, its symbolic links
// followed, is that directory or lies beneath it. Never throws.
bool lies_within(const std::string& path, const std::string& directory);

// A file a run reads, named as messages name it ("image", "keys file").
struct RunInput {
  std::string noun;
  std::string path;
};

// Throws OutputIsInput when `output` names the same file as one of `inputs`.
void refuse_inputs(std::string_view output_noun, const std::string& output,
                   std::span<const RunInput> inputs);

// Throws OutputIsInput when one of `inputs` lies within `directory`, which
// the run replaces as a whole.
void refuse_inputs_within(std::string_view directory_noun, const std::string& directory,
                          std::span<const RunInput> inputs);

}  // namespace kelp
