// Moving a file to a name only while that name is free, as one atomic step.
#pragma once

namespace kelp {

// Renames `from` to `to`, both in the directory `directory_fd`, unless
// something exists at `to`. Returns 0, EEXIST when the name is taken, or the
// errno of the failure. Falls back to link_without_replacing where the file
// system refuses RENAME_NOREPLACE.
int rename_without_replacing(int directory_fd, const char* from, const char* to);

// The same through link() and unlink(): link() never replaces either.
int link_without_replacing(int directory_fd, const char* from, const char* to);

}  // namespace kelp
