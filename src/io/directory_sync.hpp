// Syncing many files at once: the outputs written with caller_syncs
// (io/output_file.hpp) become durable with one sync of their file system
// before they are renamed into place, and the renames with one sync of their
// directory afterwards.
#pragma once

#include <string>

#include "io/unique_fd.hpp"

namespace kelp {

class SyncedDirectory {
 public:
  // Opens the directory at `path`; throws std::system_error naming it when
  // it cannot be opened.
  explicit SyncedDirectory(std::string path);

  // Flushes every file of the file system that holds the directory to disk,
  // other writers' files included (syncfs). Throws std::system_error.
  void sync_file_system() const;
  // Flushes the directory's own entries: the names renamed into it. Throws
  // std::system_error; a file system that cannot sync a directory is left
  // as durable as it makes them.
  void sync_entries() const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFd fd_;
};

}  // namespace kelp
