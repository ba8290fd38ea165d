#include "io/temporary_name.hpp"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace kelp {

namespace {

constexpr std::size_t RANDOM_LETTERS = 6;
// ".<name>.XXXXXX.tmp" within NAME_MAX (255): the name is cut to fit.
constexpr std::size_t MAX_NAME_IN_TEMPORARY = 255 - 1 - 1 - RANDOM_LETTERS - 4;

void random_letters(char* out, std::size_t count) {
  static constexpr char LETTERS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char noise[RANDOM_LETTERS];
  if (::getrandom(noise, count, 0) != static_cast<ssize_t>(count)) {
    // No random source: a counter mixed with the time and process still
    // makes collisions rare, and O_EXCL makes them harmless.
    static std::atomic<unsigned> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mix = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
                        static_cast<std::uint64_t>(::getpid()) ^ (counter++ * 0x9E3779B97F4A7C15u);
    for (std::size_t i = 0; i < count; ++i, mix >>= 8) noise[i] = static_cast<unsigned char>(mix);
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = LETTERS[noise[i] % (sizeof LETTERS - 1)];
}

}  // namespace

std::string temporary_name_for(const std::string& name) {
  char letters[RANDOM_LETTERS];
  random_letters(letters, RANDOM_LETTERS);
  std::string temporary = ".";
  temporary.append(name, 0, MAX_NAME_IN_TEMPORARY);
  temporary += '.';
  temporary.append(letters, RANDOM_LETTERS);
  temporary += ".tmp";
  return temporary;
}

}  // namespace kelp
