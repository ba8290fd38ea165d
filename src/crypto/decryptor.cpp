#include "kelp/decryptor.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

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

void decrypt_image(std::span<std::uint8_t> image, std::span<const std::uint8_t, KEY_SIZE> key) {
  if (image.size() % SLOT_SIZE != 0) {
    throw std::invalid_argument("Error: the image ends with a piece of " +
                                std::to_string(image.size() % SLOT_SIZE) +
                                " bytes that is not a whole 32-byte entry slot");
  }
  const EntryCipher cipher(key, EntryCipher::Direction::decrypt);
  const std::size_t slots = image.size() / SLOT_SIZE;
  std::array<std::uint8_t, SLOT_SIZE> ciphertext{};
  for (std::size_t n = 0; n < slots; ++n) {
    const std::size_t s = n % PageFormat::ENTRY_SLOTS;
    const auto slot = image.subspan(n * SLOT_SIZE, SLOT_SIZE);
    if (s < 2 || is_unwritten(slot)) continue;  // header, bitmap, never written
    std::copy(slot.begin(), slot.end(), ciphertext.begin());
    decrypt_data(ciphertext, cipher, n / PageFormat::ENTRY_SLOTS, s - 2, slot);
  }
}

}  // namespace kelp
