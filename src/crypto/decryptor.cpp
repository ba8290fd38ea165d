#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "image_decryptor.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/format.hpp"

namespace kelp {

namespace {

constexpr std::size_t SLOT_SIZE = PageFormat::SINGLE_ENTRY_SIZE;

bool is_unwritten(std::span<const std::uint8_t> slot) {
  return std::all_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

void decrypt_data(std::span<const std::uint8_t> slot, const EntryCipher& cipher,
                  std::uint64_t page_num, std::size_t entry_index, std::span<std::uint8_t> out) {
  cipher.transform(slot, entry_offset(page_num, entry_index), out);
}

ImageDecryptor::ImageDecryptor(const EncryptionKey& key)
    : cipher_(key, EntryCipher::Direction::decrypt) {}

void ImageDecryptor::decrypt(std::span<std::uint8_t> bytes, std::uint64_t position) const {
  if (bytes.size() % SLOT_SIZE != 0 || position % SLOT_SIZE != 0) {
    throw std::invalid_argument("Error: the image ends with a piece of " +
                                std::to_string(bytes.size() % SLOT_SIZE) +
                                " bytes that is not a whole 32-byte entry slot");
  }
  std::array<std::uint8_t, SLOT_SIZE> ciphertext{};
  for (std::size_t at = 0; at < bytes.size(); at += SLOT_SIZE) {
    const std::uint64_t n = (position + at) / SLOT_SIZE;
    const std::size_t s = n % PageFormat::ENTRY_SLOTS;
    const auto slot = bytes.subspan(at, SLOT_SIZE);
    if (s < 2 || is_unwritten(slot)) continue;  // header, bitmap, never written
    std::copy(slot.begin(), slot.end(), ciphertext.begin());
    decrypt_data(ciphertext, cipher_, n / PageFormat::ENTRY_SLOTS, s - 2, slot);
  }
}

void decrypt_image(std::span<std::uint8_t> image, const EncryptionKey& key) {
  ImageDecryptor(key).decrypt(image, 0);
}

void decrypt_image(std::span<std::uint8_t> image,
                   std::span<const std::uint8_t, EncryptionKey::SIZE> key) {
  decrypt_image(image, EncryptionKey::from_bytes(key));
}

}  // namespace kelp
