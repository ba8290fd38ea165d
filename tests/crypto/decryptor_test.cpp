#include "kelp/decryptor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/entry_cipher.hpp"
#include "image_bytes.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::to_hex;

EncryptionKey counting_key() {
  Bytes key(64);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 3 + 1);
  return EncryptionKey::from_bytes(key);
}

struct SlotImage {
  Bytes encrypted;
  Bytes plain;
};

// An image of arbitrary slots: which are copied and which decrypted, and
// under which tweak.
SlotImage slot_image(const EncryptionKey& key) {
  const EntryCipher cipher(key, EntryCipher::Direction::encrypt);
  SlotImage image{Bytes(4096 + 8 * 32, 0xFF), {}};  // a whole page, then eight slots of the next
  image.plain = image.encrypted;
  const auto put = [&](std::size_t offset, std::uint8_t fill, bool encrypted) {
    Bytes plain(32, fill);
    std::copy(plain.begin(), plain.end(), image.plain.begin() + offset);
    if (encrypted) cipher.transform(plain, offset, std::span(plain));
    std::copy(plain.begin(), plain.end(), image.encrypted.begin() + offset);
  };
  put(0, 0x11, false);             // page 0 header: copied
  put(32, 0x22, false);            // page 0 bitmap: copied
  put(0x40, 0x33, true);           // entry 0 of page 0
  put(0x60, 0x34, true);           // entry 1, next to it
  put(0x40 + 5 * 32, 0x44, true);  // entry 5, after never-written entries
  put(0xFE0, 0x55, true);          // entry 125 of page 0
  put(4096, 0x66, false);          // page 1 header, even though damaged
  put(4096 + 32, 0x77, false);     // page 1 bitmap
  put(0x10A0, 0x88, true);         // entry 3 of page 1
  return image;
}

TEST(Decrypt, SlotRules) {
  const EncryptionKey key = counting_key();
  SlotImage image = slot_image(key);
  decrypt_image(image.encrypted, key);
  EXPECT_EQ(to_hex(image.encrypted), to_hex(image.plain));
}

// The decrypt command hands the image over a page at a time; any cut at a
// slot boundary gives the same bytes.
TEST(Decrypt, PiecesCutAtAnySlotGiveTheWholeImage) {
  const EncryptionKey key = counting_key();
  const ImageDecryptor decryptor(key);
  for (const std::size_t piece : {32, 64, 96, 4064, 4096, 4128}) {
    SlotImage image = slot_image(key);
    for (std::size_t at = 0; at < image.encrypted.size(); at += piece) {
      const std::size_t size = std::min(piece, image.encrypted.size() - at);
      decryptor.decrypt(std::span(image.encrypted).subspan(at, size), at);
    }
    EXPECT_EQ(to_hex(image.encrypted), to_hex(image.plain)) << "pieces of " << piece;
  }
}

TEST(Decrypt, PiecesOfSlotsAreRefusedUntouched) {
  Bytes image(4096 + 40, 0x42);
  const Bytes before = image;
  EXPECT_THROW(decrypt_image(image, counting_key()), std::invalid_argument);
  EXPECT_EQ(image, before);
}

// A read-out of a partition may end inside a slot: those bytes are kept,
// and the whole slots before them decrypted as always.
TEST(Decrypt, TrailingBytesKeptWhenAsked) {
  const EncryptionKey key = counting_key();
  SlotImage image = slot_image(key);
  const Bytes tail{0x01, 0x02, 0x03, 0x04, 0x05};
  image.encrypted.insert(image.encrypted.end(), tail.begin(), tail.end());
  image.plain.insert(image.plain.end(), tail.begin(), tail.end());
  decrypt_image(image.encrypted, key, TrailingBytes::kept);
  EXPECT_EQ(to_hex(image.encrypted), to_hex(image.plain));
}

}  // namespace
}  // namespace kelp
