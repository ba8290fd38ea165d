// fuzz_decrypt: the first 64 input bytes are the key (completed with zeros),
// the rest the image.
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "build_outcome.hpp"
#include "crypto/entry_cipher.hpp"
#include "crypto/xts_reference.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/format.hpp"
#include "properties.hpp"

namespace kelp::fuzz {

namespace {

bool is_unwritten(std::span<const std::uint8_t> slot) {
  return std::all_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool has_equal_halves(const EncryptionKey& key) {
  const auto bytes = key.bytes();
  return std::equal(bytes.begin(), bytes.begin() + bytes.size() / 2,
                    bytes.begin() + bytes.size() / 2);
}

// Slots 0 and 1 of a page and all-0xFF slots stay; every other slot,
// encrypted again by OpenSSL's own XTS under the tweak of its offset, gives
// the input slot. OpenSSL refuses to encrypt under a key with equal halves
// (it decrypts under one), so such a key only has the kept slots checked.
void expect_slots_kept_or_inverted(const Bytes& input, const Bytes& output,
                                   const EncryptionKey& key) {
  std::optional<XtsReference> cipher;
  if (!has_equal_halves(key)) cipher.emplace(key, CipherDirection::encrypt);
  std::array<std::uint8_t, SINGLE_ENTRY_SIZE> again{};
  for (std::size_t offset = 0; offset < input.size(); offset += SINGLE_ENTRY_SIZE) {
    const auto in = std::span(input).subspan(offset, SINGLE_ENTRY_SIZE);
    const auto out = std::span(output).subspan(offset, SINGLE_ENTRY_SIZE);
    const bool kept = (offset % PAGE_SIZE) / SINGLE_ENTRY_SIZE < 2 || is_unwritten(in);
    if (kept) {
      if (!std::equal(in.begin(), in.end(), out.begin())) {
        property_failed("slot at " + std::to_string(offset) + " changed although it is kept");
      }
      continue;
    }
    if (!cipher) continue;
    cipher->transform(out, tweak_for(offset), again);
    if (!std::equal(in.begin(), in.end(), again.begin())) {
      property_failed("slot at " + std::to_string(offset) + " does not encrypt back to its input");
    }
  }
}

}  // namespace

void run_decrypt(std::span<const std::uint8_t> input) {
  InputBytes in(input);
  Bytes key_bytes(EncryptionKey::SIZE, 0);
  const auto taken = in.take(key_bytes.size());
  std::copy(taken.begin(), taken.end(), key_bytes.begin());
  const EncryptionKey key = EncryptionKey::from_bytes(key_bytes);
  const auto image = in.rest();
  const Bytes original(image.begin(), image.end());
  Bytes output = original;

  const Outcome outcome = attempt([&] { decrypt_image(output, key); });
  if (original.size() % SINGLE_ENTRY_SIZE != 0) {
    // Refused before anything changes: no piece shorter than a slot is decrypted.
    if (!outcome || outcome->kind != "std::invalid_argument" || output != original) {
      property_failed("image of a partial slot was not refused untouched");
    }
    return;
  }
  if (outcome) property_failed("decrypt_image refused a whole-slot image: " + outcome->message);
  expect_slots_kept_or_inverted(original, output, key);
}

}  // namespace kelp::fuzz
