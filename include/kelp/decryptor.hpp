// Turns an encrypted image back into the plain one, slot by slot: page
// headers, bitmaps and all-0xFF slots stay; every other slot is decrypted
// under the tweak of its own position.
#pragma once

#include <cstdint>
#include <span>

#include "kelp/encryption_key.hpp"

namespace kelp {

// What decrypt_image does with the bytes after the last whole 32-byte slot:
// an image the generator wrote has none, a read-out of a partition may.
enum class TrailingBytes { refused, kept };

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
