// Removal of temporary output files when the process is interrupted.
//
// Every live temporary file holds a slot of one process-wide table: the
// descriptor of its directory and its name, kept in static storage. A signal
// handler removes the file of every live slot with async-signal-safe calls
// only, then lets the signal end the process as it would have without it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace kelp {

// Live temporary files at most; one more is refused with std::runtime_error.
inline constexpr std::size_t CLEANUP_SLOTS = 128;

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGXFSZ, leaving any of
// them whose disposition is SIG_IGN ignored (as under nohup). Installs once
// per process; later calls do nothing. Throws std::system_error when the
// system refuses.
void install_interrupt_cleanup();

// True once an interruption has begun removing the temporary files: the
// process is about to end by its signal. A thread whose output failed
// because of that removal calls await_interrupt_end() instead of reporting
// the failure, so that the process ends by the signal and not by the error.
bool interrupt_cleanup_ending();
[[noreturn]] void await_interrupt_end();

// Blocks the four signals in the calling thread for its lifetime, so that the
// handler never runs in a thread holding a slot it is still filling.
class InterruptBlock {
 public:
  InterruptBlock();
  ~InterruptBlock();
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

 private:
  sigset_t previous_;
};

// One slot of the table. Claim and fill it with an InterruptBlock in scope,
// create the file, then publish it; release it once the file is gone or has
// been renamed into place.
class CleanupSlot {
 public:
  CleanupSlot() = default;
  CleanupSlot(CleanupSlot&& other) noexcept;
  CleanupSlot& operator=(CleanupSlot&& other) noexcept;
  CleanupSlot(const CleanupSlot&) = delete;
  CleanupSlot& operator=(const CleanupSlot&) = delete;
  ~CleanupSlot() { release(); }

  // Takes a free slot; throws std::runtime_error when all are taken.
  static CleanupSlot claim();
  // Records the file the slot stands for; only before publish().
  void fill(int directory_fd, std::string_view name);
  // From now on the handler removes the file.
  void publish();
  // Frees the slot; waits while a handler in another thread is removing its file.
  void release() noexcept;

 private:
  explicit CleanupSlot(std::size_t index) : index_(index) {}
  static constexpr std::size_t NO_SLOT = CLEANUP_SLOTS;
  std::size_t index_ = NO_SLOT;
};

}  // namespace kelp
