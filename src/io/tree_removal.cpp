/*
 * Removes a directory tree through descriptors only. remove_at opens a name as a directory without
 * following links; if that works, empty_directory lists it with getdents64 and unlinks each entry,
 * calling remove_at again one level deeper for subdirectories. Nothing is allocated: each level
 * keeps its listing buffer on the stack and closes its descriptor before removing its directory.
 * The first error met is the one returned.
 */
#include "io/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kelp {

namespace {

// Directory entries read at a time; on the stack of each level.
constexpr std::size_t LISTING_BYTES = 2048;

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool is_directory_entry(int directory_fd, const dirent64& entry) {
  // With no type in the listing, fstatat without following links decides, so a link to a directory
  // counts as a file and is unlinked.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  return ::fstatat(directory_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

int remove_at(int directory_fd, const char* name, int depth) noexcept;

// Empties the open directory `fd`. Listing and removing at once may skip
// entries on some file systems, so passes repeat until one removes nothing.
int empty_directory(int fd, int depth) noexcept {
  int first_error = 0;
  for (bool removed = true; removed;) {
    removed = false;
    if (::lseek(fd, 0, SEEK_SET) != 0) return errno;
    alignas(dirent64) char listing[LISTING_BYTES];
    for (;;) {
      const ssize_t got = ::getdents64(fd, listing, sizeof listing);
      if (got < 0) return first_error != 0 ? first_error : errno;
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
        at += entry->d_reclen;
        if (is_dot_entry(entry->d_name)) continue;
        const int error = is_directory_entry(fd, *entry)
                              ? remove_at(fd, entry->d_name, depth + 1)
                              : (::unlinkat(fd, entry->d_name, 0) == 0 ? 0 : errno);
        if (error == 0) {
          removed = true;
        } else if (first_error == 0) {
          first_error = error;
        }
      }
    }
  }
  return first_error;
}

int remove_at(int directory_fd, const char* name, int depth) noexcept {
  const int fd =
      ::openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // ENOTDIR, or ELOOP from O_NOFOLLOW meeting a link, means the name is not a directory to
    // descend into, so it is unlinked.
    if (errno != ENOTDIR && errno != ELOOP) return errno;
    return ::unlinkat(directory_fd, name, 0) == 0 ? 0 : errno;
  }
  // Past the depth limit the directory is left full, and ENOTEMPTY is returned if its removal then
  // fails.
  const int error = depth < MAX_REMOVAL_DEPTH ? empty_directory(fd, depth) : ENOTEMPTY;
  ::close(fd);
  if (::unlinkat(directory_fd, name, AT_REMOVEDIR) == 0) return 0;
  return error != 0 ? error : errno;
}

}  // namespace

int remove_tree(int directory_fd, const char* name) noexcept {
  return remove_at(directory_fd, name, 0);
}

}  // namespace kelp
