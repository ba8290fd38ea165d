#include "io/interrupt_cleanup.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "io/tree_removal.hpp"

namespace kelp {

namespace {

// A slot's life: FREE -> FILLING (owner thread, signals blocked) -> LIVE ->
// FREE; a handler takes a LIVE slot to REMOVING and leaves it REMOVED.
enum SlotState : int { FREE, FILLING, LIVE, REMOVING, REMOVED };

struct RecordedStep {
  CleanupStep::Kind kind = CleanupStep::Kind::remove_file;
  std::uint8_t name = 0;  // indexes into Slot::names
  std::uint8_t other = 0;
};

struct Slot {
  std::atomic<int> state{FREE};
  int directory_fd = -1;
  std::size_t step_count = 0;
  RecordedStep steps[MAX_CLEANUP_STEPS] = {};
  char names[MAX_CLEANUP_NAMES][NAME_MAX + 1] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

Slot slots[CLEANUP_SLOTS];

// Set by the first handler: no new temporary file may appear from then on.
std::atomic<bool> ending{false};

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

void run_step(int directory_fd, CleanupStep::Kind kind, const char* name, const char* other) {
  switch (kind) {
    case CleanupStep::Kind::remove_file:
      ::unlinkat(directory_fd, name, 0);
      break;
    case CleanupStep::Kind::remove_tree:
      remove_tree(directory_fd, name);
      break;
    case CleanupStep::Kind::rename:
      ::renameat(directory_fd, name, directory_fd, other);
      break;
    case CleanupStep::Kind::exchange:
      ::renameat2(directory_fd, name, directory_fd, other, RENAME_EXCHANGE);
      break;
  }
}

void run_recorded_steps(const Slot& slot) {
  for (std::size_t i = 0; i < slot.step_count; ++i) {
    const RecordedStep& step = slot.steps[i];
    run_step(slot.directory_fd, step.kind, slot.names[step.name], slot.names[step.other]);
  }
}

void remove_live_files() {
  // Sequentially consistent with claim(): either a claiming thread sees
  // `ending`, or this loop sees its slot.
  ending.store(true);
  for (Slot& slot : slots) {
    int state = slot.state.load();
    // A slot being filled belongs to a thread with these signals blocked, so
    // that thread runs on and publishes or frees it shortly.
    while (state == FILLING || state == REMOVING) state = slot.state.load();
    if (state == LIVE && slot.state.compare_exchange_strong(state, REMOVING)) {
      run_recorded_steps(slot);
      slot.state.store(REMOVED, std::memory_order_release);
    }
  }
}

extern "C" void on_interrupt(int signal_number) {
  const int saved_errno = errno;
  remove_live_files();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  // Delivered, with the default action, as soon as this handler returns.
  ::raise(signal_number);
  errno = saved_errno;
}

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = cleanup_signal_set();
  action.sa_flags = SA_RESTART;
  for (const int signal_number : CLEANUP_SIGNALS) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 ||
        (current.sa_handler != SIG_IGN && ::sigaction(signal_number, &action, nullptr) != 0)) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot install the handler that removes temporary files");
    }
  }
}

}  // namespace

bool interrupt_cleanup_ending() {
  return ending.load();
}

void await_interrupt_end() {
  for (;;) ::pause();
}

void install_interrupt_cleanup() {
  static std::once_flag installed;
  std::call_once(installed, install_handlers);
}

InterruptBlock::InterruptBlock() {
  const sigset_t set = cleanup_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

InterruptBlock::~InterruptBlock() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

CleanupSlot::CleanupSlot(CleanupSlot&& other) noexcept
    : index_(std::exchange(other.index_, NO_SLOT)) {}

CleanupSlot& CleanupSlot::operator=(CleanupSlot&& other) noexcept {
  if (this != &other) {
    release();
    index_ = std::exchange(other.index_, NO_SLOT);
  }
  return *this;
}

CleanupSlot CleanupSlot::claim() {
  for (std::size_t index = 0; index < CLEANUP_SLOTS; ++index) {
    int expected = FREE;
    if (!slots[index].state.compare_exchange_strong(expected, FILLING)) continue;
    if (ending.load()) {
      // A handler is removing the files and the process ends by its signal;
      // creating another file now would leave it behind.
      slots[index].state.store(FREE);
      await_interrupt_end();
    }
    return CleanupSlot(index);
  }
  throw std::runtime_error("cannot write more than " + std::to_string(CLEANUP_SLOTS) +
                           " output files at once");
}

void CleanupSlot::fill(int directory_fd, std::string_view name) {
  const CleanupStep step{CleanupStep::Kind::remove_file, name};
  fill(directory_fd, std::span(&step, 1));
}

void CleanupSlot::fill(int directory_fd, std::span<const CleanupStep> steps) {
  if (steps.size() > MAX_CLEANUP_STEPS) throw std::invalid_argument("too many cleanup steps");
  Slot& slot = slots[index_];
  std::size_t name_count = 0;
  const auto index_of = [&](std::string_view name) {
    for (std::size_t i = 0; i < name_count; ++i) {
      if (name == slot.names[i]) return static_cast<std::uint8_t>(i);
    }
    if (name_count == MAX_CLEANUP_NAMES) throw std::invalid_argument("too many cleanup names");
    if (name.size() > NAME_MAX) throw std::invalid_argument("cleanup name too long");
    std::memcpy(slot.names[name_count], name.data(), name.size());
    slot.names[name_count][name.size()] = '\0';
    return static_cast<std::uint8_t>(name_count++);
  };
  slot.directory_fd = directory_fd;
  slot.step_count = 0;
  for (const CleanupStep& step : steps) {
    RecordedStep& recorded = slot.steps[slot.step_count];
    recorded.kind = step.kind;
    recorded.name = index_of(step.name);
    const bool two_names =
        step.kind == CleanupStep::Kind::rename || step.kind == CleanupStep::Kind::exchange;
    recorded.other = two_names ? index_of(step.other) : recorded.name;
    ++slot.step_count;
  }
}

void CleanupSlot::publish() {
  slots[index_].state.store(LIVE, std::memory_order_release);
}

void CleanupSlot::reopen() {
  Slot& slot = slots[index_];
  int expected = LIVE;
  if (slot.state.compare_exchange_strong(expected, FILLING)) return;
  // A handler has taken the slot: the process ends by its signal.
  await_interrupt_end();
}

void CleanupSlot::run_and_release() noexcept {
  if (index_ == NO_SLOT) return;
  run_recorded_steps(slots[index_]);
  release();
}

void CleanupSlot::release() noexcept {
  if (index_ == NO_SLOT) return;
  Slot& slot = slots[std::exchange(index_, NO_SLOT)];
  int state = slot.state.load(std::memory_order_acquire);
  while (state == FILLING || state == LIVE) {
    if (slot.state.compare_exchange_weak(state, FREE, std::memory_order_release)) return;
  }
  // A handler has taken the slot: the process is ending; let it finish first.
  while (slot.state.load(std::memory_order_acquire) == REMOVING) {
  }
}

}  // namespace kelp
