// Devices worked through on several threads while the calling thread
// watches: it reports progress and notices a stop request.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace kelp {

// One per core when `jobs` is 0, never more threads than devices.
unsigned worker_count(unsigned jobs, std::size_t devices);

// Calls work(device, worker) for every device below `count` on `jobs`
// threads (worker 0 .. jobs-1), which claim devices in order. The calling
// thread calls tick(done) as devices are done, the last time with `count`.
// The first exception thrown by `work` or `tick` stops the claiming and is
// rethrown once every thread has ended; a stop request throws BatchStopped
// the same way.
void for_each_device(std::size_t count, unsigned jobs,
                     const std::function<void(std::size_t device, unsigned worker)>& work,
                     const std::function<void(std::size_t done)>& tick,
                     const std::stop_token& stop);

}  // namespace kelp
