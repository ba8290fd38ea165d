/*
 * Decrypts an image in place, walking it in 32-byte slots from a given image position. The first
 * two slots of each page and any slot still all 0xFF are left as they are; each stretch of other
 * slots between them is handed to the entry cipher in one call, under the tweak of that stretch's
 * first image position. The free decrypt_image functions decrypt a whole image from position 0,
 * first dropping a trailing partial slot when asked to keep it.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "entry_cipher.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/format.hpp"

namespace kelp {

namespace {

bool is_unwritten(std::span<const std::uint8_t> slot) {
  return std::all_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// Page headers, bitmaps and never written slots stay as they are.
bool is_kept(std::span<const std::uint8_t> slot, std::uint64_t position) {
  // Kept when the slot's index within its page is 0 or 1; for example, position 64 within a page
  // gives index 2, so that slot is decrypted unless it is all 0xFF.
  return (position % PAGE_SIZE) / SINGLE_ENTRY_SIZE < 2 || is_unwritten(slot);
}

}  // namespace

class ImageDecryptor::Impl {
 public:
  explicit Impl(const EncryptionKey& key) : cipher(key, EntryCipher::Direction::decrypt) {}
  EntryCipher cipher;
};

ImageDecryptor::ImageDecryptor(const EncryptionKey& key) : impl_(std::make_unique<Impl>(key)) {}
ImageDecryptor::~ImageDecryptor() = default;
ImageDecryptor::ImageDecryptor(ImageDecryptor&&) noexcept = default;
ImageDecryptor& ImageDecryptor::operator=(ImageDecryptor&&) noexcept = default;

void ImageDecryptor::decrypt(std::span<std::uint8_t> bytes, std::uint64_t position) const {
  if (bytes.size() % SINGLE_ENTRY_SIZE != 0 || position % SINGLE_ENTRY_SIZE != 0) {
    throw std::invalid_argument("the image ends with a piece of " +
                                std::to_string(bytes.size() % SINGLE_ENTRY_SIZE) +
                                " bytes that is not a whole 32-byte entry slot");
  }
  // A run of slots to decrypt ends at a kept slot, which every page starts with.
  std::size_t run_start = 0;
  // The loop also runs once at `at == bytes.size()`, a point past the last slot, so that the run
  // reaching the end of `bytes` is flushed.
  for (std::size_t at = 0; at <= bytes.size(); at += SINGLE_ENTRY_SIZE) {
    if (at < bytes.size() && !is_kept(bytes.subspan(at, SINGLE_ENTRY_SIZE), position + at))
      continue;
    // Two kept slots next to each other give an empty run, which is skipped.
    if (at > run_start) {
      const auto run = bytes.subspan(run_start, at - run_start);
      // In place, under the tweak of the run's own image position, so every slot in the run gets
      // the tweak of its offset.
      impl_->cipher.transform(run, position + run_start, run);
    }
    // The next run starts after the kept slot.
    run_start = at + SINGLE_ENTRY_SIZE;
  }
}

void decrypt_image(std::span<std::uint8_t> image, const EncryptionKey& key,
                   TrailingBytes trailing) {
  // With 100 bytes, for example, only the first 96 are decrypted and the last 4 stay untouched;
  // otherwise decrypt throws for the partial slot.
  if (trailing == TrailingBytes::kept)
    image = image.first(image.size() - image.size() % SINGLE_ENTRY_SIZE);
  ImageDecryptor(key).decrypt(image, 0);
}

void decrypt_image(std::span<std::uint8_t> image,
                   std::span<const std::uint8_t, EncryptionKey::SIZE> key, TrailingBytes trailing) {
  decrypt_image(image, EncryptionKey::from_bytes(key), trailing);
}

}  // namespace kelp
