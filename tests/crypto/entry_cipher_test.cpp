#include "crypto/entry_cipher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "image_bytes.hpp"
#include "kelp/call_interface.hpp"
#include "kelp/image_builder.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::entry;
using test::from_hex;
using test::repeat;
using test::slot;
using test::to_hex;

// IEEE 1619 XTS-AES-256 vectors 10 and 11: Key1 then Key2.
constexpr std::string_view IEEE_KEY_HEX =
    "2718281828459045235360287471352662497757247093699959574966967627"
    "3141592653589793238462643383279502884197169399375105820974944592";

const EncryptionKey IEEE_KEY = EncryptionKey::from_hex(IEEE_KEY_HEX);

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return out;
}

Bytes decrypt_unit(const EncryptionKey& key, std::span<const std::uint8_t> ciphertext,
                   std::uint64_t offset) {
  Bytes plain(ciphertext.size());
  EntryCipher(key, EntryCipher::Direction::decrypt).transform(ciphertext, offset, plain);
  return plain;
}

TEST(EntryCipher, IeeeXtsAes256Vectors) {
  Bytes plaintext(32);
  for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i);
  const struct {
    const char* name;
    std::uint64_t sequence_number;
    const char* ciphertext;
  } vectors[] = {
      {"vector 10", 0xff, "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b"},
      {"vector 11", 0xffff, "77a31251618a15e6b92d1d66dffe7b50b50bad552305ba0217a610688eff7e11"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const Bytes expected = from_hex(v.ciphertext);
    const auto ciphertext = encrypt_entry(std::span<const std::uint8_t, 32>(plaintext),
                                          tweak_for(v.sequence_number), IEEE_KEY);
    EXPECT_EQ(to_hex(ciphertext), to_hex(expected));
    EXPECT_EQ(to_hex(decrypt_unit(IEEE_KEY, expected, v.sequence_number)), to_hex(plaintext));
  }
}

TEST(EntryCipher, CiphertextDependsOnThePositionOnly) {
  const Bytes plaintext = repeat(0x5A, 32);
  const std::span<const std::uint8_t, 32> unit(plaintext);
  const auto at_0x40 = encrypt_entry(unit, tweak_for(0x40), IEEE_KEY);
  EXPECT_EQ(encrypt_entry(unit, tweak_for(0x40), IEEE_KEY), at_0x40);
  EXPECT_NE(encrypt_entry(unit, tweak_for(0x60), IEEE_KEY), at_0x40);
  // Each 16-byte half is its own block: equal halves must not give equal ciphertext halves.
  EXPECT_NE(to_hex(std::span(at_0x40).first(16)), to_hex(std::span(at_0x40).last(16)));
}

TEST(EntryCipher, TweakIsTheOffsetLittleEndian) {
  const struct {
    std::uint64_t offset;
    const char* tweak;
  } cases[] = {
      {0x40, "40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {0xFE0, "E0 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {0x10A0, "A0 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {0x100E0, "E0 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {0x0102030405060708, "08 07 06 05 04 03 02 01 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(tweak_for(c.offset)), c.tweak) << c.offset;
}

TEST(EncryptionKey, HexTextInEitherCaseGivesTheBytes) {
  const Bytes bytes = from_hex(IEEE_KEY_HEX);
  EXPECT_EQ(EncryptionKey::from_hex(upper(IEEE_KEY_HEX)), EncryptionKey::from_bytes(bytes));
  EXPECT_EQ(to_hex(IEEE_KEY.bytes()), to_hex(bytes));
  EXPECT_EQ(IEEE_KEY.to_hex(), IEEE_KEY_HEX);
  EXPECT_THROW(EncryptionKey::from_bytes(Bytes(63, 1)), std::invalid_argument);
  EXPECT_NE(EncryptionKey::generate(), EncryptionKey::generate());
}

// Through the call interface a key is 64 bytes, or else 128 hexadecimal digits.
TEST(EncryptionKey, RefusedKeysAreNeverShown) {
  const std::string hex(IEEE_KEY_HEX);
  std::string with_g = hex;
  with_g[77] = 'g';
  std::string with_blank = hex;
  with_blank[3] = ' ';
  std::string non_ascii = hex.substr(0, 126) + "\xC3\xA9";
  const std::string refused[] = {
      "",        "271828", hex.substr(0, 63), hex.substr(0, 65),         hex.substr(0, 127),
      hex + "3", with_g,   with_blank,        "0x" + hex.substr(0, 126), non_ascii,
  };
  for (const std::string& key : refused) {
    SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes");
    Bytes sink;
    try {
      kelp_open(sink, 4096, PageFormat::VERSION2, true, key);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      EXPECT_FALSE(message.empty());
      // No run of 6 characters of the key may show up in the message.
      for (std::size_t i = 0; i + 6 <= key.size(); ++i) {
        EXPECT_EQ(message.find(key.substr(i, 6)), std::string::npos) << message;
      }
    }
  }
}

// Rows that cover every kind of entry write, by format version.
void rows_for(ImageBuilder& builder) {
  builder.add_namespace("cfg");
  builder.add_integer("u8", Encoding::u8, 1);
  builder.add_integer("i32", Encoding::i32, -5);
  builder.add_integer("u64", Encoding::u64, ~std::uint64_t{0});
  builder.add_string("short", "hello");               // 6 bytes: one short data entry
  builder.add_string("forty", std::string(39, 'x'));  // 40 bytes: 32 + 8
  builder.add("hex", Encoding::hex2bin, ValueView::text("0a0b0c"));
  builder.add_binary("empty", {});
  if (builder.version() == FormatVersion::v2) {
    Bytes large(9000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    builder.add_binary("large", large);  // chunks on three pages
    while (builder.page_fill().back() < 125) builder.add_integer("fill", Encoding::u8, 2);
    builder.add_binary("late",
                       repeat(0x33, 100));  // a zero-size chunk in entry 125, then the bytes
  } else {
    builder.add_binary("max", repeat(0x44, 1984));
    builder.add_binary("max2", repeat(0x55, 1984));  // does not fit beside the first: page 1
    builder.add_integer("after", Encoding::i16, -300);
  }
}

constexpr std::uint64_t PARTITION_SIZE = 7 * 4096;

Bytes build(FormatVersion version, std::optional<EncryptionKey> key,
            const std::function<void(ImageBuilder&)>& rows) {
  Bytes image;
  MemorySink sink(image);
  ImageBuilder builder(sink, {PARTITION_SIZE, version, std::move(key)});
  rows(builder);
  builder.finish();
  return image;
}

Bytes build_rows(FormatVersion version, std::optional<EncryptionKey> key) {
  return build(version, std::move(key), rows_for);
}

bool is_written(const Bytes& image, std::size_t page, std::size_t n) {
  const std::uint8_t bitmap_byte = slot(image, page, 1)[2 * n / 8];
  return ((bitmap_byte >> (2 * n % 8)) & 1) == 0;
}

struct Item {
  std::size_t page;
  std::size_t entry;
  std::uint8_t type;
  std::uint8_t span;
  std::uint8_t chunk_index;
  std::uint16_t size;
};

// The items of a plain image, page by page, following the spans.
std::vector<Item> items_of(const Bytes& image) {
  std::vector<Item> items;
  for (std::size_t p = 0; p + 1 < image.size() / 4096; ++p) {
    for (std::size_t n = 0; n < 126 && is_written(image, p, n);) {
      const auto header = entry(image, p, n);
      items.push_back({p, n, header[1], header[2], header[3],
                       static_cast<std::uint16_t>(header[24] | header[25] << 8)});
      n += header[2];
    }
  }
  return items;
}

class EncryptedImage : public testing::TestWithParam<FormatVersion> {};

TEST_P(EncryptedImage, OnlyWrittenEntriesChangeAndEachDecryptsUnderItsOffset) {
  const FormatVersion version = GetParam();
  const Bytes plain = build_rows(version, std::nullopt);
  const Bytes encrypted = build_rows(version, IEEE_KEY);
  ASSERT_EQ(encrypted.size(), plain.size());
  const std::size_t regular_pages = plain.size() / 4096 - 1;

  std::size_t written = 0;
  for (std::size_t p = 0; p < regular_pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    EXPECT_EQ(to_hex(slot(encrypted, p, 0)), to_hex(slot(plain, p, 0)));
    EXPECT_EQ(to_hex(slot(encrypted, p, 1)), to_hex(slot(plain, p, 1)));
    for (std::size_t n = 0; n < 126; ++n) {
      const auto cipher_entry = entry(encrypted, p, n);
      const auto plain_entry = entry(plain, p, n);
      if (!is_written(plain, p, n)) {
        EXPECT_EQ(to_hex(cipher_entry), to_hex(repeat(0xFF, 32))) << "entry " << n;
        continue;
      }
      ++written;
      EXPECT_NE(to_hex(cipher_entry), to_hex(plain_entry)) << "entry " << n;
      EXPECT_EQ(to_hex(decrypt_unit(IEEE_KEY, cipher_entry, p * 4096 + 64 + 32 * n)),
                to_hex(plain_entry))
          << "entry " << n;
    }
  }
  EXPECT_EQ(to_hex(std::span(encrypted).last(4096)), to_hex(repeat(0xFF, 4096)));
  EXPECT_GT(written, 100u);
}

TEST_P(EncryptedImage, RowsCoverShortEntriesAndSpreadBlobs) {
  // Guards the test above: its rows must hold the cases it is meant to cover.
  const FormatVersion version = GetParam();
  const Bytes plain = build_rows(version, std::nullopt);
  const std::vector<Item> items = items_of(plain);
  const auto any = [&](const std::function<bool(const Item&)>& match) {
    return std::any_of(items.begin(), items.end(), match);
  };
  constexpr std::uint8_t SZ = 0x21, BLOB_DATA = 0x42;
  const auto short_string = std::find_if(items.begin(), items.end(), [&](const Item& item) {
    return item.type == SZ && item.size == 40;
  });
  ASSERT_NE(short_string, items.end());
  const auto last_data = entry(plain, short_string->page, short_string->entry + 2);
  EXPECT_EQ(to_hex(last_data.subspan(8)), to_hex(repeat(0xFF, 24)));
  EXPECT_TRUE(any([](const Item& item) { return item.page > 0; }));
  if (version == FormatVersion::v2) {
    EXPECT_TRUE(any([&](const Item& item) {
      return item.type == BLOB_DATA && item.size == 0 && item.entry == 125;
    }));
    EXPECT_TRUE(
        any([&](const Item& item) { return item.type == BLOB_DATA && item.chunk_index == 2; }));
  }
}

TEST_P(EncryptedImage, SameRowsAndKeyGiveTheSameImage) {
  EXPECT_EQ(build_rows(GetParam(), IEEE_KEY), build_rows(GetParam(), IEEE_KEY));
}

TEST_P(EncryptedImage, WithoutEntriesItEqualsThePlainImage) {
  const FormatVersion version = GetParam();
  const auto nothing = [](ImageBuilder&) {};
  EXPECT_EQ(build(version, IEEE_KEY, nothing), build(version, std::nullopt, nothing));
}

INSTANTIATE_TEST_SUITE_P(Versions, EncryptedImage,
                         testing::Values(FormatVersion::v1, FormatVersion::v2),
                         [](const auto& info) {
                           return info.param == FormatVersion::v1 ? "Version1" : "Version2";
                         });

TEST(EncryptedBuilder, RefusesAKeyWithEqualHalves) {
  const std::string half = std::string(IEEE_KEY_HEX.substr(0, 64));
  const Bytes half_bytes = from_hex(half);
  const std::string raw(half_bytes.begin(), half_bytes.end());
  for (const std::string& key : {raw + raw, half + half}) {
    SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes");
    Bytes sink;
    EXPECT_THROW(kelp_open(sink, 4096, PageFormat::VERSION2, true, key), std::invalid_argument);
    EXPECT_TRUE(sink.empty());
  }
}

}  // namespace
}  // namespace kelp
