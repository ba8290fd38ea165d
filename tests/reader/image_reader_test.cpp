/*
 * Tests read_image and the view it returns. Integer items are decoded by their type's width and
 * sign, and page headers, entry states and item fields are read exactly as stored. Page state
 * words are classified by which bits are cleared. Encrypted images read correctly only through
 * read_encrypted_image. Input of any length is read: it becomes whole pages plus a count of
 * trailing bytes.
 */
#include "kelp/reader.hpp"

#include <gtest/gtest.h>

#include "builder_fixture.hpp"
#include "device_image.hpp"
#include "kelp/kelp.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::MemoryBuilder;

TEST(ImageReader, IntegersAreDecodedByTheirTypesWidthAndSign) {
  struct Case {
    const char* encoding;
    const char* text;
    ItemValue expected;
  };
  const Case cases[] = {
      {"u8", "255", std::uint64_t{255}},
      {"i8", "-128", std::int64_t{-128}},
      {"i8", "127", std::int64_t{127}},
      {"u16", "4660", std::uint64_t{0x1234}},
      {"i16", "-2", std::int64_t{-2}},
      {"u32", "4294967295", std::uint64_t{0xFFFFFFFF}},
      {"i32", "-2147483648", std::int64_t{-2147483648LL}},
      {"u64", "18446744073709551615", std::uint64_t{0xFFFFFFFFFFFFFFFF}},
      {"i64", "-9223372036854775808", std::int64_t{INT64_MIN}},
      {"i64", "1", std::int64_t{1}},
  };
  MemoryBuilder b(FormatVersion::v1, 3 * 4096);
  // Each item's key is its encoding name, which ties every decoded item back to its case.
  for (const Case& c : cases) b.data(c.encoding, c.encoding, c.text);
  const ImageView view = read_image(b.close());
  ASSERT_EQ(view.pages.size(), 3u);
  const auto& items = view.pages[0].items;
  // All ten primitives fit on page 0 of the version-1 image.
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].encoding) + " " + cases[i].text);
    EXPECT_EQ(items[i].value, cases[i].expected);
    EXPECT_EQ(items[i].key, cases[i].encoding);
    EXPECT_TRUE(items[i].crc_good());
  }
}

TEST(ImageReader, PagesEntriesAndItemsAreReadAsStored) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.ns("cfg");
  b.data("s", "string", "hi");
  b.data("blob", "hex2bin", "0a0b");
  const ImageView view = read_image(b.close());
  EXPECT_EQ(view.size, 3u * 4096);
  EXPECT_EQ(view.trailing_bytes, 0u);
  const PageView& page = view.pages[0];
  EXPECT_EQ(page.state, PageState::full);
  EXPECT_EQ(page.header.sequence, 0u);
  EXPECT_EQ(page.header.version, VERSION2);
  EXPECT_TRUE(page.header.crc_good());
  EXPECT_FALSE(page.blank);
  EXPECT_EQ(page.entries[5], EntryState::written);  // ns, s (2), chunk (2), index
  EXPECT_EQ(page.entries[6], EntryState::empty);
  ASSERT_EQ(page.items.size(), 4u);
  const Item& chunk = page.items[2];
  EXPECT_EQ(chunk.type(), ItemType::BLOB_DATA);
  // Namespace 1 is the index given to "cfg", the first namespace declared.
  EXPECT_EQ(chunk.ns, 1);
  EXPECT_EQ(chunk.span, 2);
  EXPECT_EQ(chunk.chunk_index, 0);
  // The offset is counted from the image start: entry 3 of page 0 is at 64 + 96 = 160.
  EXPECT_EQ(chunk.offset, 64u + 3 * 32);
  EXPECT_EQ(std::get<StoredData>(chunk.value).bytes, (Bytes{0x0A, 0x0B}));
  EXPECT_TRUE(std::get<StoredData>(chunk.value).crc_good());
  const auto& index = std::get<BlobIndex>(page.items[3].value);
  EXPECT_EQ(index.total_size, 2u);
  EXPECT_EQ(index.chunk_count, 1);
  // A stored string keeps its terminating zero byte.
  EXPECT_EQ(std::get<StoredData>(page.items[1].value).bytes, (Bytes{'h', 'i', 0}));
  EXPECT_EQ(view.pages[1].items.size(), 0u);
  EXPECT_TRUE(view.pages[2].blank);
  EXPECT_EQ(view.pages[2].state, PageState::unstarted);
}

// Bits are cleared from bit 0 upward: none cleared means unstarted, bit 0 means active, and bits 0
// and 1 mean full. Any further bits mean beyond_full. A cleared bit above an uncleared lower one
// means invalid.
TEST(ImageReader, StateWordsAreClassifiedByTheBitsCleared) {
  EXPECT_EQ(page_state_of(0xFFFFFFFF), PageState::unstarted);
  EXPECT_EQ(page_state_of(0xFFFFFFFE), PageState::active);
  EXPECT_EQ(page_state_of(0xFFFFFFFC), PageState::full);
  EXPECT_EQ(page_state_of(0xFFFFFFF8), PageState::beyond_full);
  EXPECT_EQ(page_state_of(0x00000000), PageState::beyond_full);
  EXPECT_EQ(page_state_of(0xFFFFFFFD), PageState::invalid);  // bit 1 cleared, bit 0 not
  EXPECT_EQ(page_state_of(0x7FFFFFFF), PageState::invalid);
}

TEST(ImageReader, AnEncryptedImageReadsAsThePlainOne) {
  Bytes bytes(EncryptionKey::SIZE);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 9);
  const EncryptionKey key = EncryptionKey::from_bytes(bytes);
  // The plain and encrypted builds use the same rows and the same key, so their decrypted items
  // must compare equal.
  const auto build = [&](bool encrypt) {
    Bytes image;
    MemorySink sink(image);
    BuildOptions options{3 * 4096, FormatVersion::v2, std::nullopt};
    if (encrypt) options.key = key;
    ImageBuilder builder(sink, options);
    builder.add_namespace("n");
    builder.add_string("s", std::string(100, 'q'));
    builder.finish();
    return image;
  };
  const ImageView plain = read_image(build(false));
  const ImageView decrypted = read_encrypted_image(build(true), key);
  ASSERT_EQ(decrypted.pages[0].items.size(), 2u);
  EXPECT_EQ(decrypted.pages[0].items[1].value, plain.pages[0].items[1].value);
  EXPECT_TRUE(decrypted.pages[0].items[1].crc_good());
  // Read without the key, the encrypted bytes still parse, but the data CRC fails.
  EXPECT_FALSE(read_image(build(true)).pages[0].items[1].crc_good());
}

TEST(ImageReader, ASizeBeyondTheSpanReadsOnlyTheEntriesTheSpanClaims) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.primitives(120);
  // The 120 primitives take entries 0..119. The 40 characters plus the zero byte make 41 bytes,
  // which need 2 data entries, so the span is 3.
  b.data("s", "string", std::string(40, 'x'));  // entries 120..122
  Bytes image = b.close();
  // The size is a little-endian u16 at bytes 24..25 of the header, so these two writes make it
  // 255. The span stays 3.
  image[test::entry_byte(0, 120, 24)] = 0xFF;  // size 0x00FF: 255 bytes
  image[test::entry_byte(0, 120, 25)] = 0x00;
  test::reseal(image, test::entry_byte(0, 120));
  const ImageView view = read_image(image);
  const Item& item = view.pages[0].items.back();
  const auto& data = std::get<StoredData>(item.value);
  EXPECT_EQ(data.size, 255);
  // Only the 2 data entries the span claims (64 bytes) are read. The data is then incomplete and
  // its CRC cannot match.
  EXPECT_EQ(data.bytes.size(), 64u);  // two data entries
  EXPECT_FALSE(data.complete());
  EXPECT_FALSE(data.crc_good());
}

TEST(ImageReader, AnyBytesOfAnyLengthAreRead) {
  for (const std::size_t size : {0u, 1u, 31u, 4095u, 4096u, 4097u, 3 * 4096u + 77}) {
    Bytes image(size);
    // Every byte value can occur, so no structure is assumed.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 151 + 7);
    const ImageView view = read_image(image);
    EXPECT_EQ(view.pages.size(), size / 4096);
    // For example, 3 × 4096 + 77 bytes gives 3 pages and 77 trailing bytes.
    EXPECT_EQ(view.trailing_bytes, size % 4096);
  }
}

}  // namespace
}  // namespace kelp
