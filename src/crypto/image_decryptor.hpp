// Decrypts an image piece by piece, so that a large image never has to be
// held whole.
#pragma once

#include <cstdint>
#include <span>

#include "entry_cipher.hpp"

namespace kelp {

// Decrypts one entry slot of 32 bytes: page `page_num`, entry `entry_index`
// (slot - 2), under the tweak of its partition offset.
void decrypt_data(std::span<const std::uint8_t> slot, const EntryCipher& cipher,
                  std::uint64_t page_num, std::size_t entry_index, std::span<std::uint8_t> out);

class ImageDecryptor {
 public:
  explicit ImageDecryptor(const EncryptionKey& key);
  // Decrypts `bytes` in place: whole 32-byte slots, the first of them at
  // byte `position` of the image (a multiple of 32).
  void decrypt(std::span<std::uint8_t> bytes, std::uint64_t position) const;

 private:
  EntryCipher cipher_;
};

}  // namespace kelp
