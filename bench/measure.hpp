// Timing and reporting for the benchmark drivers. A workload and its baseline
// run alternately, round after round, so both see the same machine load; the
// median round of each counts.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelp::bench {

// Keeps the optimiser from dropping a result that is never read.
template <typename T>
inline void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

inline double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Timing {
  double work = 0;      // seconds per run of the workload
  double baseline = 0;  // seconds per run of its baseline
};

// One untimed warm-up of each, then `rounds` alternating timed runs.
inline Timing time_against(int rounds, const std::function<void()>& work,
                           const std::function<void()>& baseline) {
  work();
  baseline();
  std::vector<double> work_times;
  std::vector<double> baseline_times;
  for (int i = 0; i < rounds; ++i) {
    work_times.push_back(seconds_of(work));
    baseline_times.push_back(seconds_of(baseline));
  }
  return {median(work_times), median(baseline_times)};
}

constexpr double MB = 1e6;

inline void print_table_header(const char* bytes_meaning) {
  std::printf("%-44s %12s %10s %12s %8s\n", "workload", "items/s", "MB/s", "baseline MB/s",
              "ratio");
  std::printf("(MB/s counts %s; ratio = workload MB/s / baseline MB/s)\n", bytes_meaning);
}

// `items` and `bytes` are per run of the workload; the baseline handles the same bytes.
inline void print_row(const std::string& name, double items, double bytes, const Timing& t) {
  const double rate = bytes / t.work / MB;
  const double base_rate = bytes / t.baseline / MB;
  std::printf("%-44s %12.0f %10.1f %12.1f %8.3f\n", name.c_str(), items / t.work, rate, base_rate,
              rate / base_rate);
  std::fflush(stdout);
}

// "key" and 12 -> "key12". (Built by appending: GCC 12 warns wrongly about
// `literal + std::to_string(...)`.)
inline std::string numbered(const char* prefix, std::size_t n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// Deterministic pseudo-random bytes, different for each seed.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// "Hello" -> "SGVsbG8=": standard Base64 with padding.
inline std::string to_base64_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    text += ALPHABET[n >> 18 & 63];
    text += ALPHABET[n >> 12 & 63];
    text += i + 1 < bytes.size() ? ALPHABET[n >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? ALPHABET[n & 63] : '=';
  }
  return text;
}

// Peak resident set of a child process that runs `work` and exits, in KiB.
inline long child_peak_rss_kib(const std::function<void()>& work) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int status = 0;
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child: %s\n", error.what());
      status = 1;
    }
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("peak memory child failed");
  }
  return usage.ru_maxrss;
}

}  // namespace kelp::bench
