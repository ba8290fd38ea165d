/*
 * Checks the bytes that Page and MemoryBuilder lay down. A page is a 32-byte header, a 32-byte
 * area at offset 32 that changes as entries are written, and 126 entries of 32 bytes from offset
 * 64. Each entry has a CRC at offset 4 that entry_crc recomputes, a zero-padded 16-byte key at 8
 * and a data field at 24. Most tests add items through MemoryBuilder, close it and read entries
 * from its image; others call Page's write methods directly. Bytes are compared as hex text so a
 * mismatch shows where it lies.
 */
#include "image/page.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "builder_fixture.hpp"
#include "crypto/entry_cipher.hpp"
#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "image_bytes.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::concat;
using test::entry;
using test::from_hex;
using test::MemoryBuilder;
using test::repeat;
using test::to_hex;

// Entry n of the first page of the finished image.
std::span<const std::uint8_t> entry_of(MemoryBuilder& b, std::size_t n) {
  // Reading needs the finished image, so the builder is closed here unless the test has already
  // closed it.
  if (!b->finished()) b.close();
  return entry(b.image, 0, n);
}

// A key shorter than 16 bytes is padded with zeros, so a 15-byte key still ends in a zero byte.
std::string key_field(std::string_view key) {
  Bytes field(16, 0);
  std::copy(key.begin(), key.end(), field.begin());
  return to_hex(field);
}

// Byte i is i*7+3 cut to 8 bits, so neighbouring bytes differ and a chunk copied from the wrong
// offset fails the comparison.
Bytes counting(std::size_t size) {
  Bytes value(size);
  for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return value;
}

std::uint32_t field_u32(std::span<const std::uint8_t> e, std::size_t offset) {
  return get_u32(e, offset);
}

// Traced from the cases: bytes 4..7 hold the page number little-endian, byte 8 differs by version,
// and the CRC at 28 changes with both. The 4064 bytes after the header start as 0xFF: 32 for the
// written-entry area and 126 entries of 32.
TEST(PageHeader, WorkedExamples) {
  struct Case {
    std::uint32_t page_num;
    std::uint8_t version;
    std::string header;
  };
  const Case cases[] = {
      {0, VERSION2,
       "FE FF FF FF 00 00 00 00 FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "84 2D BA B9"},
      {0, VERSION1,
       "FE FF FF FF 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "C2 16 DD DC"},
      {1, VERSION2,
       "FE FF FF FF 01 00 00 00 FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "A3 48 9F 38"},
  };
  for (const auto& c : cases) {
    const Page page(c.page_num, c.version);
    EXPECT_EQ(to_hex(page.get_data().first(32)), to_hex(from_hex(c.header)));
    EXPECT_EQ(page.entry_num(), 0u);
    EXPECT_EQ(to_hex(page.get_data().subspan(32)), to_hex(test::repeat(0xFF, 4064)));
  }
}

// FULL rewrites only the first four bytes; the CRC keeps the fresh page's value, so it does not
// cover them.
TEST(PageHeader, FullStateKeepsTheHeaderCrc) {
  Page page(0, VERSION2);
  page.set_state(FULL);
  EXPECT_EQ(to_hex(page.get_data().first(9)), "FC FF FF FF 00 00 00 00 FE");
  EXPECT_EQ(to_hex(page.get_data().subspan(28, 4)), "84 2D BA B9");
}

TEST(PageWriter, NamespaceEntryWorkedExample) {
  MemoryBuilder b;
  b.ns("abc");
  // The namespace definition carries 0 in byte 0 and, in its data field, the index 1 that items of
  // abc then carry in their own byte 0.
  EXPECT_EQ(to_hex(entry_of(b, 0)),
            "00 01 01 FF 2E 53 B3 0C 61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "01 FF FF FF FF FF FF FF");
}

TEST(PageWriter, StringEntryWorkedExample) {
  MemoryBuilder b;
  b.ns("abc");
  b.data("abc", "string", "hi");
  // "hi" plus its zero byte is 3 bytes. The header holds that size at 24 and their CRC at 28, and
  // one data entry padded with 0xFF follows, giving span 2 and 3 entries counting the namespace.
  EXPECT_EQ(to_hex(entry_of(b, 1)),
            "01 21 02 FF 3C 04 09 04 61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "03 00 FF FF 89 B5 04 0D");
  EXPECT_EQ(to_hex(entry_of(b, 2)), to_hex(concat({from_hex("68 69 00"), repeat(0xFF, 29)})));
  EXPECT_EQ(b.entries(), 3u);
}

TEST(PageWriter, FortyByteString) {
  MemoryBuilder b;
  b.data("s", "string", std::string(39, 'x'));
  // 39 characters and the zero byte make 40: one full data entry and one with 8 bytes, so the span
  // is 3. After three entries, the first byte of the area at offset 32 reads 0xEA.
  EXPECT_EQ(b.entries(), 3u);
  const Bytes& image = b.close();
  EXPECT_EQ(image[32], 0xEA);
  const auto header = entry_of(b, 0);
  EXPECT_EQ(to_hex(header.first(4)), "00 21 03 FF");
  EXPECT_EQ(to_hex(header.subspan(24, 4)), "28 00 FF FF");
  const Bytes value = concat({Bytes(39, 'x'), Bytes{0}});
  EXPECT_EQ(field_u32(header, 28), crc32(value));
  EXPECT_EQ(field_u32(header, 4), entry_crc(header));
  EXPECT_EQ(to_hex(entry_of(b, 1)), to_hex(Bytes(32, 'x')));
  EXPECT_EQ(to_hex(entry_of(b, 2)), to_hex(concat({Bytes(7, 'x'), Bytes{0}, repeat(0xFF, 24)})));
}

TEST(PageWriter, FiveThousandByteBlobOverTwoPages) {
  MemoryBuilder b;
  // On a fresh page the first chunk fills entries 0..125, a header plus 125 data entries, with
  // 4000 bytes. The other 1000 bytes take 32 data entries on page 1, and the index at entry 33
  // records 5000 bytes in 2 chunks.
  const Bytes value = counting(5000);
  b.bytes("blob", "binary", value);
  const Bytes& image = b.close();

  const auto chunk0 = entry(image, 0, 0);
  EXPECT_EQ(to_hex(chunk0.first(4)), "00 42 7E 00");
  EXPECT_EQ(to_hex(chunk0.subspan(24, 4)), "A0 0F FF FF");
  EXPECT_EQ(field_u32(chunk0, 28), crc32(std::span(value).first(4000)));
  EXPECT_EQ(to_hex(entry(image, 0, 125)), to_hex(std::span(value).subspan(3968, 32)));
  EXPECT_EQ(to_hex(test::slot(image, 0, 0).first(4)), "FC FF FF FF");

  const auto chunk1 = entry(image, 1, 0);
  EXPECT_EQ(to_hex(chunk1.first(4)), "00 42 21 01");
  EXPECT_EQ(to_hex(chunk1.subspan(24, 4)), "E8 03 FF FF");
  EXPECT_EQ(field_u32(chunk1, 28), crc32(std::span(value).subspan(4000)));
  EXPECT_EQ(to_hex(entry(image, 1, 32)),
            to_hex(concat({Bytes(value.begin() + 4992, value.end()), repeat(0xFF, 24)})));

  const auto index = entry(image, 1, 33);
  EXPECT_EQ(to_hex(index.first(4)), "00 48 01 FF");
  EXPECT_EQ(to_hex(index.subspan(8, 16)), key_field("blob"));
  EXPECT_EQ(to_hex(index.subspan(24)), "88 13 00 00 02 00 FF FF");
  EXPECT_EQ(field_u32(index, 4), entry_crc(index));
  EXPECT_EQ(to_hex(entry(image, 1, 34)), to_hex(repeat(0xFF, 32)));
}

// Where a version-2 blob written on a fresh page puts its chunks and index entry.
TEST(PageWriter, BlobChunkLayoutOnAFreshPage) {
  struct Case {
    std::size_t size;
    std::string chunk0_head;  // type, span, chunk index
    std::size_t index_page, index_entry, chunk_count;
  };
  // 3968 bytes is 124 data entries, span 125, leaving entry 125 for the index. 3969 and 4000 fill
  // the page, so the index moves to page 1. 4001 leaves one byte for a second chunk of span 2
  // there, putting the index at entry 2.
  const Case cases[] = {
      {0, "42 01 00", 0, 1, 1},    {3968, "42 7D 00", 0, 125, 1}, {3969, "42 7E 00", 1, 0, 1},
      {4000, "42 7E 00", 1, 0, 1}, {4001, "42 7E 00", 1, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    MemoryBuilder b;
    b.bytes("k", "binary", counting(c.size));
    const Bytes& image = b.close();
    EXPECT_EQ(to_hex(entry(image, 0, 0).subspan(1, 3)), c.chunk0_head);
    const auto index = entry(image, c.index_page, c.index_entry);
    EXPECT_EQ(to_hex(index.first(4)), "00 48 01 FF");
    EXPECT_EQ(get_u32(index, 24), c.size);
    EXPECT_EQ(index[28], c.chunk_count);
    if (c.index_entry < 125) {
      EXPECT_EQ(to_hex(entry(image, c.index_page, c.index_entry + 1)), to_hex(repeat(0xFF, 32)));
    }
  }
}

TEST(PageWriter, EmptyBlobsHaveSizeZeroAndCrcFfffffff) {
  // A version-2 empty blob still writes a chunk of size 0 with CRC field 0xFFFFFFFF and an index
  // counting one chunk; version 1 writes a single entry.
  MemoryBuilder v2;
  v2.bytes("k", "binary", {});
  const auto chunk = entry_of(v2, 0);
  EXPECT_EQ(to_hex(chunk.first(4)), "00 42 01 00");
  EXPECT_EQ(get_u32(chunk, 4), entry_crc(chunk));
  EXPECT_EQ(to_hex(chunk.subspan(8, 16)), key_field("k"));
  EXPECT_EQ(to_hex(chunk.subspan(24)), "00 00 FF FF FF FF FF FF");
  EXPECT_EQ(to_hex(entry_of(v2, 1).subspan(24)), "00 00 00 00 01 00 FF FF");

  MemoryBuilder v1(FormatVersion::v1);
  v1.bytes("k", "binary", {});
  EXPECT_EQ(v1.entries(), 1u);
  EXPECT_EQ(to_hex(entry_of(v1, 0).first(4)), "00 41 01 FF");
  EXPECT_EQ(to_hex(entry_of(v1, 0).subspan(24)), "00 00 FF FF FF FF FF FF");
}

TEST(PageWriter, BlobStartingAtTheLastEntryHasAnEmptyFirstChunk) {
  MemoryBuilder b;
  // With 125 entries used, the blob gets an empty chunk at entry 125. Its 100 bytes go to page 1
  // in a chunk of span 5, the last data entry holding bytes 96..99, so the index at entry 5 counts
  // two chunks.
  b.primitives(125);
  const Bytes value = counting(100);
  b.bytes("blob", "binary", value);
  const Bytes& image = b.close();
  EXPECT_EQ(to_hex(entry(image, 0, 125).first(4)), "00 42 01 00");
  EXPECT_EQ(to_hex(entry(image, 0, 125).subspan(24)), "00 00 FF FF FF FF FF FF");
  EXPECT_EQ(to_hex(entry(image, 1, 0).first(4)), "00 42 05 01");
  EXPECT_EQ(get_u32(entry(image, 1, 0), 28), crc32(value));
  EXPECT_EQ(to_hex(entry(image, 1, 1)), to_hex(std::span(value).first(32)));
  EXPECT_EQ(to_hex(entry(image, 1, 4)),
            to_hex(concat({Bytes(value.begin() + 96, value.end()), repeat(0xFF, 28)})));
  EXPECT_EQ(to_hex(entry(image, 1, 5).subspan(24)), "64 00 00 00 02 00 FF FF");
}

TEST(PageWriter, LastEntriesOfAPage) {
  MemoryBuilder b;
  b.primitives(124);
  // A string of span 2 never takes entry 125: the page is left with it free.
  b.data("s", "string", "x");
  EXPECT_EQ(b.pages(), 2u);
  EXPECT_EQ(b->page_fill()[0], 124u);
  EXPECT_EQ(to_hex(entry(b.close(), 0, 124)), to_hex(repeat(0xFF, 32)));

  MemoryBuilder c;
  c.primitives(124);
  c.data("p", "u8", "5");  // entry 124
  c.data("q", "u8", "6");  // entry 125
  EXPECT_EQ(c.pages(), 1u);
  EXPECT_EQ(c.entries(), 126u);

  Page page(0, VERSION2);
  Entry item = prepare_entry("r", 0, ItemType::U8);
  // 126 entries fill the page; the 127th write throws and leaves every byte as it was.
  for (int i = 0; i < 126; ++i) page.write_item_entry(item);
  const auto before = page.get_data();
  const Bytes snapshot(before.begin(), before.end());
  EXPECT_THROW(page.write_item_entry(item), PageFullError);
  EXPECT_EQ(Bytes(page.get_data().begin(), page.get_data().end()), snapshot);

  MemoryBuilder d;
  d.primitives(124);
  d.bytes("blob", "binary", counting(40));  // a 32-byte chunk in 124..125, then 8 bytes
  const Bytes& image = d.close();
  // The first chunk takes the last two entries, a header and 32 bytes; the other 8 bytes and the
  // index go to page 1.
  EXPECT_EQ(to_hex(entry(image, 0, 124).first(4)), "00 42 02 00");
  EXPECT_EQ(to_hex(entry(image, 1, 0).first(4)), "00 42 02 01");
  EXPECT_EQ(to_hex(entry(image, 1, 2).subspan(24)), "28 00 00 00 02 00 FF FF");
}

TEST(PageWriter, AllEntriesWrittenBitmap) {
  MemoryBuilder b;
  b.primitives(126);
  // With all 126 entries written, every byte of the area but the last reads 0xAA.
  EXPECT_EQ(to_hex(std::span(b.close()).subspan(32, 32)),
            to_hex(concat({repeat(0xAA, 31), Bytes{0xFA}})));
}

TEST(PageWriter, SizeLimitOfSinglePageItems) {
  struct Case {
    FormatVersion version;
    std::string encoding;
    std::size_t size;
    bool refused;
  };
  // The limit is 1984 bytes, or 62 data entries. A version-2 string counts its zero byte, so 1984
  // characters become 1985 and are refused, while version-2 binary of 1985 bytes is written as a
  // blob. A refused item must leave the image equal to one built without it.
  const Case cases[] = {
      {FormatVersion::v1, "binary", 1984, false}, {FormatVersion::v1, "binary", 1985, true},
      {FormatVersion::v2, "string", 1983, false},  // 1984 with the zero byte
      {FormatVersion::v2, "string", 1984, true},  {FormatVersion::v2, "binary", 1985, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding + " " + std::to_string(c.size));
    MemoryBuilder b(c.version);
    if (!c.refused) {
      b.bytes("k", c.encoding, Bytes(c.size, 'a'));
      continue;
    }
    b.data("before", "u8", "1");
    try {
      b.bytes("k", c.encoding, Bytes(c.size, 'a'));
      ADD_FAILURE() << "not refused";
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()),
                " Input File: Size (1985) exceeds max allowed length `1984` bytes for key `k`.");
    }
    MemoryBuilder without(c.version);
    without.data("before", "u8", "1");
    EXPECT_EQ(b.close(), without.close());
  }
}

TEST(PageWriter, SizeLimitComesBeforeThePageFullTest) {
  MemoryBuilder b(FormatVersion::v1);
  // The page is full, yet the size error comes first and no second page is started.
  b.primitives(126);
  EXPECT_THROW(b.bytes("k", "binary", Bytes(1985, 'a')), InputError);
  EXPECT_EQ(b.pages(), 1u);  // no page was started for it
}

TEST(PageWriter, LargestSinglePageItemsFillHalfAPageEach) {
  MemoryBuilder b(FormatVersion::v1);
  b.bytes("a", "binary", Bytes(1984, 'a'));
  // 1984 bytes need 62 data entries and a header, span 63. The second item moves to page 1,
  // leaving entry 63 of page 0 at 0xFF.
  EXPECT_EQ(b.entries(), 63u);
  b.bytes("b", "binary", Bytes(1984, 'b'));  // 63 + 63 >= 126: next page
  EXPECT_EQ(b.pages(), 2u);
  EXPECT_EQ(b->page_fill()[0], 63u);
  EXPECT_EQ(b.entries(), 63u);
  const Bytes& image = b.close();
  EXPECT_EQ(entry(image, 0, 0)[2], 63);
  EXPECT_EQ(to_hex(entry(image, 0, 63)), to_hex(repeat(0xFF, 32)));
  EXPECT_EQ(entry(image, 1, 0)[8], 'b');
}

TEST(PageWriter, PrimitiveDataFields) {
  struct Case {
    std::string encoding, value, data_field;
    std::uint8_t type;
  };
  // Values are stored little-endian at 24, with the bytes past their width left 0xFF.
  const Case cases[] = {
      {"i8", "-1", "FF FF FF FF FF FF FF FF", 0x11},
      {"u16", "4660", "34 12 FF FF FF FF FF FF", 0x02},
      {"i16", "-2", "FE FF FF FF FF FF FF FF", 0x12},
      {"u32", "4294967295", "FF FF FF FF FF FF FF FF", 0x04},
      {"i32", "-2147483648", "00 00 00 80 FF FF FF FF", 0x14},
      {"u64", "18446744073709551615", "FF FF FF FF FF FF FF FF", 0x08},
      {"i64", "-9223372036854775808", "00 00 00 00 00 00 00 80", 0x18},
      {"u8", "7", "07 FF FF FF FF FF FF FF", 0x01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding + " " + c.value);
    MemoryBuilder b;
    b.data("k", c.encoding, c.value);
    const auto e = entry_of(b, 0);
    EXPECT_EQ(e[1], c.type);
    EXPECT_EQ(to_hex(e.subspan(24)), c.data_field);
    EXPECT_EQ(get_u32(e, 4), entry_crc(e));
  }
}

TEST(PageWriter, KeyOfFifteenBytesKeepsAZeroByte) {
  MemoryBuilder b;
  b.data("abcdefghijklmno", "u8", "1");
  const auto e = entry_of(b, 0);
  EXPECT_EQ(to_hex(e.subspan(8, 16)), key_field("abcdefghijklmno"));
  EXPECT_EQ(e[23], 0);
}

TEST(PageWriter, WriteOfZeroEntriesChangesNothing) {
  Page page(3, VERSION2);
  const Bytes before(page.get_data().begin(), page.get_data().end());
  page.write_entry_to_buf({}, 0);
  EXPECT_EQ(Bytes(page.get_data().begin(), page.get_data().end()), before);
  EXPECT_EQ(page.entry_num(), 0u);
}

TEST(PageWriter, TextIsMeasuredInUtf8Bytes) {
  MemoryBuilder b(FormatVersion::v1);
  b.data("bin", "binary", "\u00e9\u00e9\u00e9");
  b.data("str", "string", "\u00e9\u00e9\u00e9");
  // Three two-byte characters make 6 bytes of binary and 7 of string with the zero byte. The
  // binary item takes entries 0 and 1, so the string starts at 2.
  EXPECT_EQ(get_u16(entry_of(b, 0), 24), 6);
  EXPECT_EQ(get_u16(entry_of(b, 2), 24), 7);
}

TEST(PageWriter, BlobOfMoreThan255ChunksIsRefusedBeforeWriting) {
  // 255 chunks of 4000 bytes fill pages 0..254 and put the index on page 255, hence room for 257
  // pages. With 3 entries used, the first chunk holds 96 bytes less, so most - 96 + 1 bytes needs
  // a 256th chunk and is refused before any page is started.
  const std::size_t most = 255 * 4000;
  MemoryBuilder fits(FormatVersion::v2, 257 * 4096);
  fits.bytes("k", "binary", Bytes(most, 1));
  const Bytes& image = fits.close();
  EXPECT_EQ(get_u32(entry(image, 255, 0), 24), most);  // the index entry
  EXPECT_EQ(entry(image, 255, 0)[28], 255);

  MemoryBuilder b(FormatVersion::v2, 300 * 4096);
  b.primitives(3);
  EXPECT_THROW(b.bytes("k", "binary", Bytes(most - 3 * 32 + 1, 1)), InputError);
  EXPECT_EQ(b.pages(), 1u);
  MemoryBuilder without(FormatVersion::v2, 300 * 4096);
  without.primitives(3);
  EXPECT_EQ(b.close(), without.close());
}

// An encrypted page hands out ciphertext whenever its bytes are asked for,
// also between writes: each entry encrypted once, under its own offset, and
// a short last data entry with its 0xFF fill.
TEST(PageWriter, EncryptedPageGivesCiphertextBetweenWrites) {
  Bytes key_bytes(64);
  for (std::size_t i = 0; i < key_bytes.size(); ++i) key_bytes[i] = static_cast<std::uint8_t>(i);
  const EncryptionKey key = EncryptionKey::from_bytes(key_bytes);
  const EntryCipher cipher(key, EntryCipher::Direction::encrypt);
  Page encrypted(2, VERSION2, &cipher);
  Page plain(2, VERSION2);
  const auto write_both = [&](const auto& write) {
    write(encrypted);
    write(plain);
  };
  // Encrypts each written entry of the plain page, from offset 64, with the tweak for its own
  // offset on page 2; the header and the written-entry area stay plain.
  const auto expected = [&] {
    Bytes page(plain.get_data().begin(), plain.get_data().end());
    const XtsReference reference(key, CipherDirection::encrypt);
    for (std::size_t n = 0; n < plain.entry_num(); ++n) {
      const auto at = std::span(page).subspan(64 + 32 * n, 32);
      reference.transform(Bytes(at.begin(), at.end()), tweak_for(entry_offset(2, n)), at);
    }
    return to_hex(page);
  };
  write_both([](Page& page) {
    Entry e = prepare_entry("a", 1, ItemType::U8);
    page.write_item_entry(e);
  });
  EXPECT_EQ(to_hex(encrypted.get_data()), expected());
  write_both([](Page& page) {
    Entry e = prepare_entry("s", 1, ItemType::SZ);
    page.write_single_page_entry(e, counting(40));
  });
  EXPECT_EQ(to_hex(encrypted.get_data()), expected());
  EXPECT_EQ(to_hex(encrypted.get_data()), expected());  // asked twice, encrypted once
  EXPECT_EQ(encrypted.entry_num(), 4u);
}

}  // namespace
}  // namespace kelp
