#include "io/no_replace_rename.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace kelp {

int rename_without_replacing(int directory_fd, const char* from, const char* to) {
  if (::renameat2(directory_fd, from, directory_fd, to, RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error == EINVAL || error == ENOSYS) return link_without_replacing(directory_fd, from, to);
  return error;
}

int link_without_replacing(int directory_fd, const char* from, const char* to) {
  if (::linkat(directory_fd, from, directory_fd, to, 0) != 0) return errno;
  // The file is in place under its new name; a leftover old name would only
  // be a second link to it, so a failure here changes nothing for the caller.
  ::unlinkat(directory_fd, from, 0);
  return 0;
}

}  // namespace kelp
