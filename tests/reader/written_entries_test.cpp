/*
 * Tests check_written_entries, which goes through each entry marked written in the whole pages of
 * a decrypted image and reports whether its entry CRC or data CRC verifies. An image encrypted
 * under one key is decrypted under the same key or another one, to show that all entries verify or
 * none do. Single flipped bits show that failures are reported at their own entries. Changes to
 * the bitmap, trailing bytes and a span that runs off the page show which entries are counted.
 */
#include "kelp/reader_written_entries.hpp"

#include <gtest/gtest.h>

#include "builder_fixture.hpp"
#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/kelp.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::MemoryBuilder;

// Key byte i is i*3+seed, so seeds 1 and 2 give different keys of EncryptionKey::SIZE bytes.
EncryptionKey test_key(std::uint8_t seed) {
  Bytes key(EncryptionKey::SIZE);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 3 + seed);
  return EncryptionKey::from_bytes(key);
}

// Page 0: namespace (entry 0), u8 (1), string of span 2 (2..3), chunk 0 of a
// 5000-byte blob (4..125); page 1: chunk 1 (0..36), blob index (37).
Bytes encrypted_image(const EncryptionKey& key) {
  Bytes image;
  const auto bytes = key.bytes();
  // Three pages, version 2, encryption on, with the key bytes passed as a string_view.
  auto builder =
      kelp_open(image, 3 * 4096, VERSION2, true,
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  write_entry(*builder, "cfg", "namespace", {}, {});
  write_entry(*builder, "a", "data", "u8", Value::text("5"));
  write_entry(*builder, "s", "data", "string", Value::text("hello"));
  write_entry(*builder, "blob", "data", "binary", Value::text(std::string(5000, 'z')));
  kelp_close(*builder);
  return image;
}

// Entries 0..125 of page 0 make 126, and entries 0..37 of page 1 make 38, following the layout
// above.
constexpr std::size_t WRITTEN = 126 + 38;

TEST(WrittenEntries, EveryEntryVerifiesUnderTheRightKey) {
  Bytes image = encrypted_image(test_key(1));
  // Decrypting with the same key restores the written bytes, so every CRC holds.
  decrypt_image(image, test_key(1));
  const WrittenEntries result = check_written_entries(image);
  EXPECT_EQ(result.verified, WRITTEN);
  EXPECT_EQ(result.failed, 0u);
  EXPECT_TRUE(result.all_verify());
  EXPECT_FALSE(result.none_verify());
  ASSERT_EQ(result.entries.size(), WRITTEN);
  // The last entry is the blob index at page 1 entry 37: 4096 + 64 bytes of header and bitmap + 37
  // * 32.
  const WrittenEntry& index = result.entries.back();
  EXPECT_EQ(index.page, 1u);
  EXPECT_EQ(index.entry, 37u);
  EXPECT_EQ(index.offset, 4096u + 64 + 37 * 32);
  EXPECT_EQ(index.key, "blob");
  EXPECT_EQ(result.entries[3].key, "s");  // the string's data entry carries its key
}

TEST(WrittenEntries, NoEntryVerifiesUnderAWrongKey) {
  Bytes image = encrypted_image(test_key(1));
  decrypt_image(image, test_key(2));
  const WrittenEntries result = check_written_entries(image);
  EXPECT_TRUE(result.none_verify());
  EXPECT_EQ(result.verified, 0u);
  // With the wrong key no entry CRC holds, so no key can be reported for any entry.
  EXPECT_EQ(result.failed, WRITTEN);  // every header fails, so every entry is taken alone
  for (const WrittenEntry& entry : result.entries) {
    EXPECT_FALSE(entry.key.has_value());
    EXPECT_EQ(entry.problem, "entry CRC does not match");
  }
}

TEST(WrittenEntries, DamageIsReportedWhereItIs) {
  const EncryptionKey key = test_key(1);
  Bytes image = encrypted_image(key);
  decrypt_image(image, key);
  // Corrupts the string's data entry; the data CRC is then reported as failing for both entry 2
  // and entry 3.
  image[64 + 3 * 32 + 1] ^= 0x01;   // the string's data entry (page 0, entry 3)
  image[64 + 1 * 32 + 24] ^= 0x01;  // the u8's value: its entry CRC fails
  const WrittenEntries result = check_written_entries(image);
  EXPECT_FALSE(result.none_verify());
  EXPECT_FALSE(result.all_verify());
  // Three failures: the u8's header, and the string's header and data entry.
  EXPECT_EQ(result.failed, 3u);
  EXPECT_EQ(result.verified, WRITTEN - 3);
  std::vector<std::string> failures;
  for (const WrittenEntry& entry : result.entries) {
    if (entry.verifies) continue;
    failures.push_back(std::to_string(entry.page) + "/" + std::to_string(entry.entry) + " " +
                       entry.key.value_or("?") + ": " + entry.problem);
  }
  // The u8 has no key ("?") because its own header fails; the string's entries keep key "s"
  // because its header CRC still holds.
  EXPECT_EQ(failures, (std::vector<std::string>{"0/1 ?: entry CRC does not match",
                                                "0/2 s: data CRC does not match",
                                                "0/3 s: data CRC does not match"}));
}

TEST(WrittenEntries, OnlyEntriesMarkedWrittenAndWholePagesCount) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.data("n", "u8", "1");
  b.data("m", "u8", "2");
  Bytes image = b.close();
  // 0xF8 is 0b11111000: bits 0..1 are 00 (entry 0 erased), bits 2..3 are 10 (entry 1 written), and
  // the remaining pairs are 11 (empty).
  image[32] = 0xF8;                        // entry 0 erased (pair 0), entry 1 written (2)
  image.resize(image.size() + 100, 0x00);  // a trailing piece is not looked at
  const WrittenEntries result = check_written_entries(image);
  ASSERT_EQ(result.entries.size(), 1u);
  EXPECT_EQ(result.entries[0].entry, 1u);
  EXPECT_EQ(result.entries[0].key, "m");
  // An all-0xFF image has no entry marked written.
  EXPECT_TRUE(check_written_entries(Bytes(4096 * 3, 0xFF)).entries.empty());
  // An empty image gives an empty result, and an empty result is not reported as none verifying.
  EXPECT_FALSE(check_written_entries(Bytes{}).none_verify());
}

TEST(WrittenEntries, SpanThatRunsOffThePageFails) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  // 125 one-entry items fill entries 0..124, so "last" lands in entry 125, the page's final entry.
  b.primitives(125);
  b.data("last", "u8", "1");
  Bytes image = b.close();
  const std::size_t last = 64 + 125 * 32;
  // A span of 2 from entry 125 would need an entry 126; resealing the entry CRC leaves the span as
  // the only fault.
  image[last + 2] = 2;  // span 2 from entry 125
  put_u32(std::span(image).subspan(last, 32), ENTRY_CRC_OFFSET,
          entry_crc(std::span(image).subspan(last, 32)));
  const WrittenEntries result = check_written_entries(image);
  ASSERT_EQ(result.failed, 1u);
  EXPECT_EQ(result.entries.back().problem, "span runs off the page");
  // The key is still reported, because the header entry itself verifies.
  EXPECT_EQ(result.entries.back().key, "last");
}

}  // namespace
}  // namespace kelp
