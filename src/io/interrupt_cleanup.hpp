// Removal of temporary outputs when the process is interrupted.
//
// Every live temporary file or directory holds a slot of one process-wide
// table: the descriptor of its directory and the steps that undo it (remove
// a file or a directory tree, move a directory back), kept in static
// storage. A signal handler runs the steps of every live slot with
// async-signal-safe calls only, then lets the signal end the process as it
// would have without it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelp {

// Live temporary files at most; one more is refused with std::runtime_error.
inline constexpr std::size_t CLEANUP_SLOTS = 128;

// One step of undoing an output, with names in the slot's directory.
struct CleanupStep {
  enum class Kind : std::uint8_t {
    remove_file,  // unlink `name`
    remove_tree,  // remove the directory `name` and all it holds
    rename,       // rename `name` to `other`
    exchange,     // exchange `name` and `other` (renameat2 RENAME_EXCHANGE)
  };
  Kind kind = Kind::remove_file;
  std::string_view name;
  std::string_view other{};
};

// Steps of one slot, and distinct names among them, at most.
inline constexpr std::size_t MAX_CLEANUP_STEPS = 3;
inline constexpr std::size_t MAX_CLEANUP_NAMES = 3;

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
// been renamed into place. To change what a published slot undoes, reopen
// it with an InterruptBlock in scope, make the change, fill and publish it
// again.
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
  // Records the steps that undo the output; only before publish(). Throws
  // std::invalid_argument beyond MAX_CLEANUP_STEPS steps or
  // MAX_CLEANUP_NAMES names, or for a name longer than NAME_MAX.
  void fill(int directory_fd, std::span<const CleanupStep> steps);
  // From now on the handler runs the steps.
  void publish();
  // Takes a published slot back from the handler. When an interruption has
  // taken it already, the process is ending: waits for that.
  void reopen();
  // Runs the recorded steps now and frees the slot; for a slot reopened.
  void run_and_release() noexcept;
  // Frees the slot; waits while a handler in another thread is removing its file.
  void release() noexcept;
  // True while the slot is claimed and not yet freed.
  bool held() const { return index_ != NO_SLOT; }

 private:
  explicit CleanupSlot(std::size_t index) : index_(index) {}
  static constexpr std::size_t NO_SLOT = CLEANUP_SLOTS;
  std::size_t index_ = NO_SLOT;
};

}  // namespace kelp
