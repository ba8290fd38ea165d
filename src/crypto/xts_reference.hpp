// OpenSSL's own AES-256-XTS, one data unit per call. It decides which keys
// the entry cipher takes, and it is the reference the entry cipher is held
// to by the tests, the fuzz targets and the benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kelp/encryption_key.hpp"

namespace kelp {

inline constexpr std::size_t TWEAK_SIZE = 16;  // IEEE 1619 data unit sequence number
inline constexpr std::size_t MIN_DATA_UNIT = 16;

using Tweak = std::array<std::uint8_t, TWEAK_SIZE>;

enum class CipherDirection { encrypt, decrypt };

// One keyed EVP AES-256-XTS context; each data unit sets its tweak anew.
class XtsReference {
 public:
  // Throws std::invalid_argument when AES-256-XTS refuses the key: equal data
  // key and tweak key halves, when encrypting (OpenSSL decrypts under them).
  XtsReference(const EncryptionKey& key, CipherDirection direction);
  ~XtsReference();
  XtsReference(XtsReference&&) noexcept;
  XtsReference& operator=(XtsReference&&) noexcept;

  // Transforms one data unit of at least 16 bytes, of any length, under
  // `tweak`; `out` has the size of `in`. Throws std::runtime_error on a
  // cipher failure.
  void transform(std::span<const std::uint8_t> in, const Tweak& tweak,
                 std::span<std::uint8_t> out) const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  CipherDirection direction_;
};

}  // namespace kelp
