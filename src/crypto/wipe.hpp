// Overwrites secret bytes (a key, key text, a keys file's content) when it
// goes out of scope, however the scope is left.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelp {

void wipe(std::span<std::uint8_t> secret);

class ScopedWipe {
 public:
  explicit ScopedWipe(std::span<std::uint8_t> secret) : secret_(secret) {}
  explicit ScopedWipe(std::string& secret)
      : secret_(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()) {}
  ~ScopedWipe() { wipe(secret_); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  std::span<std::uint8_t> secret_;
};

}  // namespace kelp
