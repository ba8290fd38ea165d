// AES-256-XTS over 32-byte entries; the tweak of an entry is its byte offset
// in the partition as a 16-byte little-endian block.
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

// The tweak block of a partition offset.
Tweak tweak_for(std::uint64_t offset);

// One AES-256-XTS key schedule, set up once; each data unit only sets its tweak.
class EntryCipher {
 public:
  enum class Direction { encrypt, decrypt };

  // Throws std::invalid_argument when the cipher refuses the key (its data
  // key and tweak key halves equal, when encrypting).
  EntryCipher(const EncryptionKey& key, Direction direction);
  ~EntryCipher();
  EntryCipher(EntryCipher&&) noexcept;
  EntryCipher& operator=(EntryCipher&&) noexcept;

  // Transforms one data unit of at least 16 bytes under the tweak of `offset`;
  // `out` has the size of `in`. Throws std::runtime_error on a cipher failure.
  void transform(std::span<const std::uint8_t> in, std::uint64_t offset,
                 std::span<std::uint8_t> out) const;
  void transform(std::span<const std::uint8_t> in, const Tweak& tweak,
                 std::span<std::uint8_t> out) const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  Direction direction_;
};

// One-shot encryption of a single 32-byte entry.
std::array<std::uint8_t, 32> encrypt_entry(std::span<const std::uint8_t, 32> plaintext,
                                           const Tweak& tweak, const EncryptionKey& key);

}  // namespace kelp
