/*
 * Wraps a read-only descriptor for a directory, opened once at construction. sync_file_system
 * flushes the directory's whole file system with syncfs, and sync_entries flushes the directory
 * itself with fsync.
 */
#include "io/directory_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/io_error.hpp"

namespace kelp {

namespace {

constexpr const char* NOUN = "directory";

}  // namespace

SyncedDirectory::SyncedDirectory(std::string path) : path_(std::move(path)) {
  check_path_text("cannot open", NOUN, path_);
  fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) throw_system_error(errno, "cannot open", NOUN, path_);
}

void SyncedDirectory::sync_file_system() const {
  if (::syncfs(fd_.get()) != 0) throw_system_error(errno, "cannot sync the files of", NOUN, path_);
}

void SyncedDirectory::sync_entries() const {
  // EINVAL means this file system cannot sync a directory, so it is accepted rather than thrown.
  if (::fsync(fd_.get()) != 0 && errno != EINVAL) {
    throw_system_error(errno, "cannot sync", NOUN, path_);
  }
}

}  // namespace kelp
