// Many devices' files written as one. Worker threads write and complete
// each device's files without syncing them; the calling thread commits a
// group of them together (commit_together: one sync of the file system,
// the renames, one sync of each directory). Temporary files stay within the
// interrupt-cleanup table and the descriptor limit.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "io/output_file.hpp"

namespace kelp {

struct GroupWrite {
  std::size_t count = 0;  // devices
  unsigned jobs = 0;      // as for worker_count()
  // Files of one device, at most; the files of a device are committed in
  // the order given.
  std::size_t files_per_device = 1;
  // A device's files, written and completed (OutputFile::complete), made
  // with caller_syncs. Runs on a worker thread.
  std::function<std::vector<OutputFile>(std::size_t device)> make_files;
  // Runs on the calling thread after each group with the count of devices
  // whose files are in place.
  std::function<void(std::size_t done)> on_committed;
  // Runs on the calling thread once every device's files are in place: the
  // files that must come last (the manifest), committed like the others.
  std::function<std::vector<OutputFile>()> last_files;
  // Runs on the calling thread once every file is in place, the last ones
  // included, for what must succeed before the batch counts as written.
  std::function<void()> on_complete;
  std::stop_token stop;
};

// Temporary files that may exist at once for devices of `files_per_device`.
std::size_t staged_file_capacity(std::size_t files_per_device);

// Writes the files of every device, then the last files. On the first
// failure of make_files, a sync, a rename, on_committed, last_files or
// on_complete, and on a stop request (BatchStopped), the temporary files are
// removed, every file already renamed into place is removed again, and the
// failure is thrown.
void write_in_groups(const GroupWrite& write);

}  // namespace kelp
