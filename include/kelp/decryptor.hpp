// Turns an encrypted image back into the plain one, slot by slot.
#pragma once

#include <cstdint>
#include <span>

#include "kelp/entry_cipher.hpp"

namespace kelp {

// Decrypts one entry slot of 32 bytes: page `page_num`, entry `entry_index`
// (slot - 2), under the tweak of its partition offset.
void decrypt_data(std::span<const std::uint8_t> slot, const EntryCipher& cipher,
                  std::uint64_t page_num, std::size_t entry_index, std::span<std::uint8_t> out);

// Decrypts every written entry of `image` in place: page headers, bitmaps and
// all-0xFF slots stay. The image must be a whole number of 32-byte slots.
void decrypt_image(std::span<std::uint8_t> image, std::span<const std::uint8_t, KEY_SIZE> key);

}  // namespace kelp
