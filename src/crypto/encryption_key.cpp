/*
 * Builds 64-byte encryption keys from raw bytes, from 128 hexadecimal digits or from OpenSSL's
 * random generator. Each key's bytes are wiped when the key is destroyed. Equality is tested with
 * CRYPTO_memcmp, which compares every byte whatever the bytes hold.
 */
#include "kelp/encryption_key.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <string>

#include "text/hex.hpp"
#include "wipe.hpp"

namespace kelp {

namespace {

// Returns -1 for any character that is not a hexadecimal digit, which from_hex turns into a
// refusal.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void wipe(std::span<std::uint8_t> secret) {
  // OPENSSL_cleanse is used because the compiler cannot drop its writes as dead stores.
  OPENSSL_cleanse(secret.data(), secret.size());
}

EncryptionKey EncryptionKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != SIZE) {
    throw std::invalid_argument("encryption key unusable: expected 64 key bytes, got " +
                                std::to_string(bytes.size()));
  }
  EncryptionKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

EncryptionKey EncryptionKey::from_hex(std::string_view digits) {
  // The length is checked first, so the loop below reads only inside `digits`.
  if (digits.size() != 2 * SIZE) {
    throw std::invalid_argument("encryption key unusable: expected 128 hexadecimal digits, got " +
                                std::to_string(digits.size()) + " characters");
  }
  EncryptionKey key;
  for (std::size_t i = 0; i < SIZE; ++i) {
    const int high = hex_digit_value(digits[2 * i]);
    const int low = hex_digit_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) {
      throw std::invalid_argument(
          "encryption key unusable: 128-character key text holds a character that is "
          "not a hexadecimal digit");
    }
    // The first digit of each pair is the high nibble; for example, "a3" gives 10 << 4 | 3 = 0xA3.
    key.bytes_[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

EncryptionKey EncryptionKey::generate() {
  EncryptionKey key;
  if (RAND_bytes(key.bytes_.data(), static_cast<int>(key.bytes_.size())) != 1) {
    // The error queue is cleared, so no stale error is left for a later reader of the queue.
    ERR_clear_error();
    throw std::runtime_error("the random generator could not produce a key");
  }
  return key;
}

EncryptionKey::~EncryptionKey() {
  wipe(bytes_);
}

std::string EncryptionKey::to_hex() const {
  return hex_bytes(bytes_);
}

bool EncryptionKey::operator==(const EncryptionKey& other) const {
  // The time taken does not depend on where the keys first differ.
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), SIZE) == 0;
}

}  // namespace kelp
