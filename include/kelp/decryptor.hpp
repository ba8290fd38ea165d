// Turns an encrypted image back into the plain one, slot by slot: page
// headers, bitmaps and all-0xFF slots stay; every other slot is decrypted
// under the tweak of its own position.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "kelp/encryption_key.hpp"

namespace kelp {

// What decrypt_image does with the bytes after the last whole 32-byte slot:
// an image the generator wrote has none, a read-out of a partition may.
enum class TrailingBytes { refused, kept };

// Decrypts an image piece by piece, so that a large image never has to be
// held whole. Throws std::invalid_argument when the cipher refuses the key
// (equal halves).
class ImageDecryptor {
 public:
  explicit ImageDecryptor(const EncryptionKey& key);
  ~ImageDecryptor();
  ImageDecryptor(ImageDecryptor&&) noexcept;
  ImageDecryptor& operator=(ImageDecryptor&&) noexcept;

  // Decrypts `bytes` in place: whole 32-byte slots, the first of them at
  // byte `position` of the image (a multiple of 32). Throws
  // std::invalid_argument for a piece that is not whole slots.
  void decrypt(std::span<std::uint8_t> bytes, std::uint64_t position) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Decrypts `image` in place with `key` (data key, then tweak key). Bytes
// after the last whole slot stay as they are with TrailingBytes::kept; with
// refused, they make it throw std::invalid_argument before anything changes.
// Throws std::invalid_argument too when the cipher refuses the key (equal
// halves), std::runtime_error on a cipher failure.
void decrypt_image(std::span<std::uint8_t> image, const EncryptionKey& key,
                   TrailingBytes trailing = TrailingBytes::refused);
void decrypt_image(std::span<std::uint8_t> image,
                   std::span<const std::uint8_t, EncryptionKey::SIZE> key,
                   TrailingBytes trailing = TrailingBytes::refused);

}  // namespace kelp
