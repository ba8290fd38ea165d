#include "batch/group_commit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "batch/parallel_devices.hpp"
#include "io/interrupt_cleanup.hpp"
#include "kelp/batch.hpp"

namespace kelp {

namespace {

// Three quarters of the cleanup table: the rest stays for the caller's own
// outputs, such as the manifest.
constexpr std::size_t MAX_STAGED_FILES = CLEANUP_SLOTS * 3 / 4;
// Descriptors left for everything else: inputs, standard streams, libraries.
constexpr rlim_t DESCRIPTORS_KEPT = 64;
constexpr std::chrono::milliseconds WATCH_INTERVAL{50};

using DeviceFiles = std::vector<OutputFile>;

struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t capacity = 0;   // temporary files at once
  std::size_t threshold = 0;  // staged files that make a group
  std::size_t in_flight = 0;  // temporary files of devices claimed and not yet committed
  std::vector<DeviceFiles> staged;
  std::size_t staged_files = 0;
  std::size_t next = 0;
  unsigned running = 0;
  bool stopping = false;
  std::exception_ptr failure;

  // Called with the mutex held.
  void fail(std::exception_ptr error) {
    if (!failure) failure = std::move(error);
    stopping = true;
    changed.notify_all();
  }
};

void run_worker(Board& board, const GroupWrite& write) {
  const std::size_t files = write.files_per_device;
  std::unique_lock lock(board.mutex);
  for (;;) {
    board.changed.wait(lock,
                       [&] { return board.stopping || board.in_flight + files <= board.capacity; });
    if (board.stopping || board.next >= write.count) break;
    const std::size_t device = board.next++;
    board.in_flight += files;
    lock.unlock();
    try {
      DeviceFiles made = write.make_files(device);
      lock.lock();
      board.staged_files += made.size();
      board.in_flight -= files - made.size();
      board.staged.push_back(std::move(made));
      board.changed.notify_all();
    } catch (...) {
      lock.lock();
      board.in_flight -= files;
      board.fail(std::current_exception());
      break;
    }
  }
  --board.running;
  board.changed.notify_all();
}

// Commits groups of files and remembers what it put in place, to take it
// back when a later group fails.
class Committer {
 public:
  // Syncs the group's files once, then renames each into place.
  void commit(std::vector<DeviceFiles>& group) {
    std::vector<OutputFile> files;
    for (DeviceFiles& device : group) {
      for (OutputFile& file : device) files.push_back(std::move(file));
    }
    try {
      commit_together(files);
    } catch (...) {
      remember(files);
      throw;
    }
    remember(files);
  }

  // Removes every file renamed into place; never throws.
  void remove_committed() const noexcept {
    for (const std::string& path : committed_) ::unlink(path.c_str());
  }

 private:
  void remember(const std::vector<OutputFile>& files) {
    for (const OutputFile& file : files) {
      if (file.committed()) committed_.push_back(file.destination());
    }
  }

  std::vector<std::string> committed_;
};

// Waits for a group: enough staged files, or the last of them. Empty when
// the writing is over or stopping.
std::vector<DeviceFiles> next_group(Board& board, const std::stop_token& stop) {
  std::unique_lock lock(board.mutex);
  for (;;) {
    if (stop.stop_requested()) board.fail(std::make_exception_ptr(BatchStopped()));
    if (board.stopping) return {};
    const bool last = board.running == 0;
    if (!board.staged.empty() && (last || board.staged_files >= board.threshold)) {
      board.staged_files = 0;
      return std::exchange(board.staged, {});
    }
    if (last) return {};
    board.changed.wait_for(lock, WATCH_INTERVAL);
  }
}

std::size_t file_count(const std::vector<DeviceFiles>& group) {
  std::size_t count = 0;
  for (const DeviceFiles& files : group) count += files.size();
  return count;
}

}  // namespace

std::size_t staged_file_capacity(std::size_t files_per_device) {
  std::size_t capacity = MAX_STAGED_FILES;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // A temporary file holds its directory open, and a second descriptor while it is written.
    const rlim_t usable = limit.rlim_cur > DESCRIPTORS_KEPT ? limit.rlim_cur - DESCRIPTORS_KEPT : 0;
    capacity = std::min<std::size_t>(capacity, usable / 2);
  }
  return std::max(capacity, 2 * files_per_device);
}

void write_in_groups(const GroupWrite& write) {
  Committer committer;
  Board board;
  board.capacity = staged_file_capacity(write.files_per_device);
  board.threshold = std::max(write.files_per_device, board.capacity / 2);
  const unsigned workers = worker_count(write.jobs, write.count);
  board.running = workers;
  std::vector<std::jthread> threads;
  std::size_t done = 0;
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back([&] { run_worker(board, write); });
    for (;;) {
      std::vector<DeviceFiles> group = next_group(board, write.stop);
      if (group.empty()) break;
      committer.commit(group);
      {
        const std::lock_guard lock(board.mutex);
        board.in_flight -= file_count(group);
        board.changed.notify_all();
      }
      done += group.size();
      write.on_committed(done);
    }
    bool failed = false;
    {
      const std::lock_guard lock(board.mutex);
      failed = board.stopping;
    }
    if (!failed) {
      if (write.last_files) {
        std::vector<DeviceFiles> last;
        last.push_back(write.last_files());
        committer.commit(last);
      }
      if (write.on_complete) write.on_complete();
    }
  } catch (...) {
    const std::lock_guard lock(board.mutex);
    board.fail(std::current_exception());
  }
  {
    const std::lock_guard lock(board.mutex);
    board.stopping = true;
    board.changed.notify_all();
  }
  threads.clear();       // joins
  board.staged.clear();  // removes the temporary files of devices not committed
  if (board.failure) {
    committer.remove_committed();
    std::rethrow_exception(board.failure);
  }
}

}  // namespace kelp
