// AES-256-XTS over 32-byte entries; the tweak of an entry is its byte offset
// in the partition as a 16-byte little-endian block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelp {

inline constexpr std::size_t KEY_SIZE = 64;    // data key, then tweak key
inline constexpr std::size_t TWEAK_SIZE = 16;  // IEEE 1619 data unit sequence number
inline constexpr std::size_t MIN_DATA_UNIT = 16;

using Key = std::array<std::uint8_t, KEY_SIZE>;
using Tweak = std::array<std::uint8_t, TWEAK_SIZE>;

// The tweak block of a partition offset.
Tweak tweak_for(std::uint64_t offset);

// Turns a key in either form into its 64 bytes: exactly 64 bytes are the key
// itself; anything else must be 128 hexadecimal digits. Throws
// std::invalid_argument saying what is wrong, never showing the key.
Key resolve_key(std::string_view key_input);

// Overwrites secret bytes (a key, key text, a keys file's content) when it
// goes out of scope, however the scope is left.
class ScopedWipe {
 public:
  explicit ScopedWipe(std::span<std::uint8_t> secret) : secret_(secret) {}
  explicit ScopedWipe(std::string& secret)
      : secret_(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()) {}
  ~ScopedWipe();
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  std::span<std::uint8_t> secret_;
};

// One AES-256-XTS key schedule, set up once; each data unit only sets its tweak.
class EntryCipher {
 public:
  enum class Direction { encrypt, decrypt };

  // Throws std::invalid_argument when the cipher refuses the key.
  EntryCipher(std::span<const std::uint8_t, KEY_SIZE> key, Direction direction);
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

// The encrypting cipher of a key in either form; throws std::invalid_argument
// for a key that cannot be used, without showing it.
EntryCipher encryption_cipher(std::string_view key_input);

// One-shot encryption of a single 32-byte entry.
std::array<std::uint8_t, 32> encrypt_entry(std::span<const std::uint8_t, 32> plaintext,
                                           const Tweak& tweak,
                                           std::span<const std::uint8_t, KEY_SIZE> key);

}  // namespace kelp
