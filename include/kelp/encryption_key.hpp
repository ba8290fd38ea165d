// The 64-byte key of the entry cipher (AES-256-XTS): bytes 0..31 the data
// key, bytes 32..63 the tweak key. Its bytes are wiped when it is destroyed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelp {

class EncryptionKey {
 public:
  static constexpr std::size_t SIZE = 64;

  // Exactly 64 bytes, used as they are. Throws std::invalid_argument for any
  // other length.
  static EncryptionKey from_bytes(std::span<const std::uint8_t> bytes);
  // Exactly 128 hexadecimal digits in either case, two to a byte, high half
  // first. Throws std::invalid_argument otherwise; the message never shows
  // the text.
  static EncryptionKey from_hex(std::string_view digits);
  // 64 bytes from OpenSSL's cryptographically secure generator. Throws
  // std::runtime_error when the generator fails.
  static EncryptionKey generate();

  EncryptionKey(const EncryptionKey& other) = default;
  EncryptionKey& operator=(const EncryptionKey& other) = default;
  ~EncryptionKey();

  std::span<const std::uint8_t, SIZE> bytes() const { return bytes_; }
  // 128 lower-case hexadecimal digits. The caller holds a secret: wipe it.
  std::string to_hex() const;

  bool operator==(const EncryptionKey& other) const;

 private:
  EncryptionKey() = default;
  std::array<std::uint8_t, SIZE> bytes_{};
};

// Throws std::invalid_argument, with the cipher's reason, when AES-256-XTS
// refuses the key: its data key and tweak key halves are equal.
void check_cipher_key(const EncryptionKey& key);

}  // namespace kelp
