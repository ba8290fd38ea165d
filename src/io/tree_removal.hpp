// Removing a directory and everything in it, with async-signal-safe calls
// only, so that an interruption's handler can do it too.
#pragma once

namespace kelp {

// Levels of subdirectories removed below the directory; deeper ones stay,
// and with them the directories above them.
inline constexpr int MAX_REMOVAL_DEPTH = 16;

// Removes `name` in the directory `directory_fd`: a directory with all it
// holds (symbolic links are removed, never followed), or any other file.
// Returns 0, or the errno of the first removal that failed; what could be
// removed is gone either way. Allocates nothing.
int remove_tree(int directory_fd, const char* name) noexcept;

}  // namespace kelp
