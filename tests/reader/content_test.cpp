#include "kelp/reader_content.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "builder_fixture.hpp"
#include "crafted_images.hpp"
#include "device_image.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::MemoryBuilder;

Content content_of(const Bytes& image) {
  return read_content(image);
}

// "1:name" per declaration and "ns/key" per record, in write order.
// (Built by appending: GCC 12 warns wrongly about `literal + std::to_string(...)`.)
std::string summary(const Content& content) {
  std::string text;
  for (const Namespace& ns : content.namespaces()) {
    text.append(std::to_string(ns.index)).append(":").append(ns.name.view()).append(" ");
  }
  text += "|";
  for (const Record& record : content.records()) {
    text.append(" ").append(std::to_string(record.ns)).append("/").append(record.key.view());
    if (record.standing != Standing::current) {
      text.append("(").append(to_string(record.standing)).append(")");
    }
  }
  return text;
}

// A namespace entry and a U8 data item in namespace 0 are the same bytes;
// which is which follows from how the builder numbers namespaces.
TEST(Content, NamespaceEntriesAreToldFromDataWrittenBeforeThem) {
  struct Case {
    const char* name;
    std::function<void(MemoryBuilder&)> rows;
    const char* expected;
  };
  const Case cases[] = {
      {"data before the first namespace",
       [](MemoryBuilder& b) {
         b.data("one", "u8", "1");
         b.data("seven", "u8", "7");
         b.ns("a");
         b.ns("a");
         b.data("k", "u8", "1");
       },
       "1:a 2:a | 0/one 0/seven 2/k"},
      {"a u8 of value 1 before a namespace of index 1",
       [](MemoryBuilder& b) {
         b.data("x", "u8", "1");
         b.ns("real");
         b.data("k", "string", "v");
       },
       "1:real | 0/x 1/k"},
      {"namespaces without items",
       [](MemoryBuilder& b) {
         b.ns("a");
         b.ns("b");
       },
       "1:a 2:b |"},
      {"u8 items that do not number from 1",
       [](MemoryBuilder& b) {
         b.data("x", "u8", "2");
         b.data("y", "u8", "3");
       },
       "| 0/x 0/y"},
      {"a key written twice",
       [](MemoryBuilder& b) {
         b.ns("n");
         b.data("k", "u8", "1");
         b.data("k", "string", "two");
       },
       "1:n | 1/k(older) 1/k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBuilder b(FormatVersion::v2, 3 * 4096);
    c.rows(b);
    const Content content = content_of(b.close());
    EXPECT_EQ(summary(content), c.expected);
    EXPECT_TRUE(content.in_row_order());
  }
}

TEST(Content, AVersion2BlobIsAssembledFromItsChunks) {
  Bytes value(9000);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 3);
  MemoryBuilder b(FormatVersion::v2, 5 * 4096);
  b.ns("n");
  b.primitives(100);
  b.bytes("blob", "binary", value);
  const Content content = content_of(b.close());
  const Record& blob = content.records().back();
  EXPECT_EQ(blob.type, ItemType::BLOB_IDX);
  const auto bytes = std::get<std::span<const std::uint8_t>>(content.value(blob));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), value);
  EXPECT_EQ(blob.page, 3u);  // chunks of 768, 4000, 4000 and 232 bytes, then the index
}

TEST(Content, ErasedAndDamagedItemsAreNoCurrentValue) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.ns("n");
  b.data("gone", "u8", "1");
  b.data("bad", "u8", "2");
  b.data("kept", "u8", "3");
  Bytes image = b.close();
  test::set_pair(image, 0, 1, ENTRY_ERASED);
  image[test::entry_byte(0, 2, 24)] = 9;  // entry CRC no longer matches
  EXPECT_EQ(summary(content_of(image)), "1:n | 1/gone(erased) 1/kept");
}

// A device declares a namespace later, with an index of its choice, and
// writes into any namespace: the content no longer replays in row order.
TEST(Content, ItemsInAnEarlierNamespaceAfterALaterDeclarationAreNotInRowOrder) {
  MemoryBuilder b(FormatVersion::v2, 4 * 4096);
  b.ns("a");
  b.data("k", "u8", "1");
  Bytes image = b.close();
  test::restart_page(image, 1, 1, VERSION2);
  const Bytes two{2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes five{5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  test::write_entry_bytes(image, 1, 0, test::header_entry(0, ItemType::U8, 1, 0xFF, "b", two));
  test::write_entry_bytes(image, 1, 1, test::header_entry(1, ItemType::U8, 1, 0xFF, "m", five));
  const Content content = content_of(image);
  EXPECT_EQ(summary(content), "1:a 2:b | 1/k 1/m");
  EXPECT_FALSE(content.in_row_order());
  EXPECT_EQ(content.find_namespace(2)->name, "b");
  EXPECT_EQ(content.find_namespace(3), nullptr);
}

// Copies of one blob index claim the same chunks: the blob is read once, for
// the first of them, and every other copy is a value that cannot be read.
TEST(Content, AChunkBelongsToOneBlobAtMost) {
  const Bytes image = test::amplified_blob_image(8, 9000);  // chunks on pages 0..2
  const Content content = read_content(image);
  ASSERT_EQ(content.records().size(), 1u);
  const Record& blob = content.records().front();
  EXPECT_EQ(std::get<std::span<const std::uint8_t>>(content.value(blob)).size(), 9000u);
  ASSERT_EQ(content.unread().size(), 4u * 126);  // pages 3..6 of copies
  const UnreadValue& copy = content.unread().front();
  EXPECT_EQ(copy.key, "b");
  EXPECT_EQ(copy.reason(), "chunk 0 belongs to the blob whose index is at page " +
                               std::to_string(blob.page) + " entry " + std::to_string(blob.entry));
  // Each copy would have held the blob again: 500 times the image.
  EXPECT_LE(content.bytes_held(), 4 * image.size());
}

// Pages of chunks of one key, then pages of blob indexes each naming 255 of
// them: the work of putting blobs together follows the entries, so an image
// twice as large takes twice the steps, not four times.
TEST(Content, PuttingBlobsTogetherIsLinearInTheEntries) {
  const auto cost = [](std::size_t pages) {
    const Bytes image = test::chunk_flood_image(pages);
    const Content content = read_content(image);
    EXPECT_EQ(content.records().size(), 1u);  // the first index takes the chunks
    EXPECT_LE(content.bytes_held(), 4 * image.size());
    return content.steps();
  };
  const std::size_t small = cost(64);
  const std::size_t large = cost(256);
  EXPECT_LE(large, 5 * small);  // four times the entries
  EXPECT_LE(large, 8 * (256 * 4096 / 32));
}

}  // namespace
}  // namespace kelp
