// Turns an encrypted image back into the plain one, slot by slot: page
// headers, bitmaps and all-0xFF slots stay; every other slot is decrypted
// under the tweak of its own position.
#pragma once

#include <cstdint>
#include <span>

#include "kelp/encryption_key.hpp"

namespace kelp {

// Decrypts `image` in place. Throws std::invalid_argument when its length is
// not a whole number of 32-byte slots.
void decrypt_image(std::span<std::uint8_t> image, const EncryptionKey& key);
void decrypt_image(std::span<std::uint8_t> image,
                   std::span<const std::uint8_t, EncryptionKey::SIZE> key);

}  // namespace kelp
