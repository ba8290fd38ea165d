// Decrypts an image piece by piece, so that a large image never has to be
// held whole.
#pragma once

#include <cstdint>
#include <span>

#include "entry_cipher.hpp"

namespace kelp {

class ImageDecryptor {
 public:
  explicit ImageDecryptor(const EncryptionKey& key);
  // Decrypts `bytes` in place: whole 32-byte slots, the first of them at
  // byte `position` of the image (a multiple of 32). Each run of written
  // slots within a page is decrypted in one cipher call.
  void decrypt(std::span<std::uint8_t> bytes, std::uint64_t position) const;

 private:
  EntryCipher cipher_;
};

}  // namespace kelp
