/*
 * Runs a per-device function on a pool of jthreads that claim device indexes from an atomic
 * counter. Meanwhile the calling thread waits on a condition variable, reports the done count
 * through tick and watches the stop token. Shared holds the counter, the done and running counts,
 * and the first failure. Once stopping is set, each worker finishes its current device and leaves,
 * and the caller joins them all before rethrowing.
 */
#include "batch/parallel_devices.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "kelp/batch.hpp"

namespace kelp {

namespace {

// How often the calling thread looks at a stop request while nothing happens.
constexpr std::chrono::milliseconds WATCH_INTERVAL{50};

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopping{false};
  std::size_t done = 0;
  unsigned running = 0;
  std::exception_ptr failure;

  // Only the first error is kept, and later ones are dropped, but each call still sets stopping
  // and wakes the caller.
  void fail(std::exception_ptr error) {
    const std::lock_guard lock(mutex);
    if (!failure) failure = std::move(error);
    stopping = true;
    changed.notify_all();
  }
};

void run_worker(Shared& shared, std::size_t count, unsigned worker,
                const std::function<void(std::size_t, unsigned)>& work) {
  try {
    while (!shared.stopping) {
      // Each worker increments next, so every index is claimed once; an index at or past count
      // only tells the worker to leave.
      const std::size_t device = shared.next++;
      if (device >= count) break;
      work(device, worker);
      const std::lock_guard lock(shared.mutex);
      ++shared.done;
      shared.changed.notify_all();
    }
  } catch (...) {
    shared.fail(std::current_exception());
  }
  const std::lock_guard lock(shared.mutex);
  --shared.running;
  shared.changed.notify_all();
}

}  // namespace

unsigned worker_count(unsigned jobs, std::size_t devices) {
  // For example, jobs 0 on an 8-core machine with 3 devices gives chosen 8, then MAX_BATCH_JOBS
  // bounds it, then min with 3 gives 3. Zero devices still give 1 worker.
  const unsigned chosen = jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
  const unsigned bounded = std::min(chosen, MAX_BATCH_JOBS);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(bounded, devices)));
}

void for_each_device(std::size_t count, unsigned jobs,
                     const std::function<void(std::size_t, unsigned)>& work,
                     const std::function<void(std::size_t)>& tick, const std::stop_token& stop) {
  Shared shared;
  const unsigned workers = worker_count(jobs, count);
  std::vector<std::jthread> threads;
  shared.running = workers;
  try {
    for (unsigned w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] { run_worker(shared, count, w, work); });
    }
  } catch (...) {
    shared.stopping = true;
    throw;  // the threads started stop at their next device and are joined
  }
  std::unique_lock lock(shared.mutex);
  std::size_t reported = 0;
  while (shared.running > 0 && !shared.stopping) {
    shared.changed.wait_for(lock, WATCH_INTERVAL);
    if (stop.stop_requested()) {
      shared.failure = std::make_exception_ptr(BatchStopped());
      shared.stopping = true;
      break;
    }
    // tick runs outside the lock, and only when done has changed since the last report.
    if (shared.done == reported) continue;
    reported = shared.done;
    lock.unlock();
    try {
      tick(reported);
    } catch (...) {
      shared.fail(std::current_exception());
    }
    lock.lock();
  }
  shared.stopping = true;
  lock.unlock();
  threads.clear();  // joins
  if (shared.failure) std::rethrow_exception(shared.failure);
  if (reported != count) tick(count);
  // A request that came as the last devices were done still stops.
  if (stop.stop_requested()) throw BatchStopped();
}

}  // namespace kelp
