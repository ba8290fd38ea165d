/*
 * Checks ImageBuilder, which streams a partition image of whole 4096-byte pages to an ImageSink,
 * using the MemoryBuilder fixture and a sink that fails on demand. Here the configured size counts
 * the trailing all-0xFF page, so 3 * 4096 gives two regular pages. A page reaches the sink once
 * the builder moves past it, and finish pads the image out to the full size. The typed adders must
 * store the same bytes as the matching text rows. Any refused row must leave the builder as it
 * was, while a sink failure leaves it unusable.
 */
#include "kelp/image_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "builder_fixture.hpp"
#include "image/page.hpp"
#include "image_bytes.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::entry;
using test::MemoryBuilder;
using test::repeat;
using test::slot;
using test::to_hex;

// Every regular page FULL with its sequence number; the last page all 0xFF.
void expect_page_sequence(const Bytes& image, std::size_t regular_pages, FormatVersion version) {
  // The image holds the regular pages plus the one trailing page, which the partition size already
  // counts.
  ASSERT_EQ(image.size(), (regular_pages + 1) * 4096);
  for (std::size_t p = 0; p < regular_pages; ++p) {
    auto header =
        Page::make_header(static_cast<std::uint32_t>(p), static_cast<std::uint8_t>(version));
    header[0] = 0xFC;
    EXPECT_EQ(to_hex(slot(image, p, 0)), to_hex(header)) << "page " << p;
  }
  EXPECT_EQ(to_hex(std::span(image).last(4096)), to_hex(repeat(0xFF, 4096)));
}

TEST(ImageBuilder, SmallestImages) {
  for (std::uint64_t size : {2 * 4096, 3 * 4096}) {
    MemoryBuilder b(FormatVersion::v2, size);
    const Bytes& image = b.close();
    // Two or three pages of partition leave one or two regular pages after the trailing one.
    const std::size_t pages = size / 4096 - 1;
    expect_page_sequence(image, pages, FormatVersion::v2);
    for (std::size_t p = 0; p < pages; ++p) {
      EXPECT_EQ(to_hex(std::span(image).subspan(p * 4096 + 32, 4064)), to_hex(repeat(0xFF, 4064)));
    }
  }
}

TEST(ImageBuilder, RefusesPartitionSizesThatAreNoWholePages) {
  Bytes image;
  MemorySink sink(image);
  // Zero and one page leave no room for a regular page, 5000 is not a page multiple, and 2^44 +
  // 4096 is above the accepted size.
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{4096}, std::uint64_t{5000},
                             (std::uint64_t{1} << 44) + 4096}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(ImageBuilder(sink, {size, FormatVersion::v2, std::nullopt}),
                 std::invalid_argument);
  }
  // A version value outside the enumerators is refused the same way.
  EXPECT_THROW(ImageBuilder(sink, {8192, static_cast<FormatVersion>(2), std::nullopt}),
               std::invalid_argument);
  // A refused construction never writes to the sink.
  EXPECT_TRUE(image.empty());
}

TEST(ImageBuilder, ImageLengthIsThePartitionSizeWhateverTheRows) {
  for (FormatVersion version : {FormatVersion::v1, FormatVersion::v2}) {
    // Seven pages of partition always give six regular pages plus the trailing one.
    MemoryBuilder b(version, 7 * 4096);
    b.ns("ns");
    b.data("a", "string", std::string(1000, 'a'));
    b.data("b", "hex2bin", std::string(2000, 'F'));
    b.data("c", "i64", "-5");
    expect_page_sequence(b.close(), 6, version);
  }
}

TEST(ImageBuilder, PagesReachTheSinkAsSoonAsTheBuilderLeavesThem) {
  MemoryBuilder b(FormatVersion::v2, 0x100000);
  // 126 entries fill page 0 completely, but it is only handed to the sink when the builder has to
  // move on.
  b.primitives(126);
  EXPECT_TRUE(b.image.empty());  // page 0 is still being filled
  // The first item that no longer fits opens page 1, and only then does page 0 go to the sink.
  b.data("next", "u8", "1");
  ASSERT_EQ(b.image.size(), 4096u);
  EXPECT_EQ(to_hex(slot(b.image, 0, 0).first(4)), "FC FF FF FF");
  // The 9000-byte blob fills pages 1 and 2 and ends on page 3, so pages 0 to 2 have been written
  // while page 3 is still open.
  b.bytes("blob", "binary", Bytes(9000, 5));  // chunks on pages 1..3
  EXPECT_EQ(b.image.size(), 3u * 4096);
  // finish writes the rest, padding up to the whole partition.
  EXPECT_EQ(b.close().size(), 0x100000u);
}

TEST(ImageBuilder, ItemThatDoesNotFitMovesToANewPage) {
  MemoryBuilder b(FormatVersion::v1);
  b.data("a", "string", std::string(1500, 'a'));  // 48 entries
  b.data("b", "string", std::string(1500, 'b'));  // 96 entries
  // 96 + 49 exceeds the 126 entries of a page, so c starts page 1 whole.
  b.data("c", "string", std::string(1500, 'c'));  // needs 49 more: page 1
  const Bytes& image = b.close();
  // 96 entries at four per byte fill exactly 24 bytes of slot 1 with 0xAA; the rest stay 0xFF.
  EXPECT_EQ(to_hex(slot(image, 0, 1).first(24)), to_hex(repeat(0xAA, 24)));
  EXPECT_EQ(to_hex(slot(image, 0, 1).subspan(24)), to_hex(repeat(0xFF, 8)));
  EXPECT_EQ(to_hex(entry(image, 0, 96)), to_hex(repeat(0xFF, 32)));
  EXPECT_EQ(entry(image, 1, 0)[1], 0x21);
  EXPECT_EQ(to_hex(slot(image, 0, 0).first(4)), "FC FF FF FF");
}

TEST(ImageBuilder, RunningOutOfPartition) {
  // Strings of span 63: one per page.
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  b.data("b", "string", std::string(1983, 'b'));
  b.data("c", "string", std::string(1983, 'c'));  // page 1
  try {
    b.data("d", "string", std::string(1983, 'd'));
    FAIL() << "not refused";
  } catch (const InsufficientSizeError& error) {
    EXPECT_STREQ(
        error.what(),
        "Error: Size parameter is less than the size of data in csv.Please increase size.");
  }
  // The refused string neither opened a page nor closed the current one.
  EXPECT_EQ(b.pages(), 2u);
  // After c's 63 entries, page 1 still has room for a one-entry item, which lands at entry 63.
  b.data("e", "u8", "1");  // still fits the last page
  const Bytes& image = b.close();
  expect_page_sequence(image, 2, FormatVersion::v2);
  EXPECT_EQ(entry(image, 1, 0)[8], 'c');
  EXPECT_EQ(entry(image, 1, 63)[8], 'e');
}

TEST(ImageBuilder, BlobRunningOutOfPartitionKeepsItsChunks) {
  MemoryBuilder b(FormatVersion::v2, 3 * 4096);
  EXPECT_THROW(b.bytes("blob", "binary", Bytes(9000, 7)), InsufficientSizeError);
  const Bytes& image = b.close();
  EXPECT_EQ(to_hex(entry(image, 0, 0).subspan(1, 3)), "42 7E 00");
  // The third of these bytes counts the chunk, 00 on page 0 and 01 on page 1.
  EXPECT_EQ(to_hex(entry(image, 1, 0).subspan(1, 3)), "42 7E 01");
  expect_page_sequence(image, 2, FormatVersion::v2);
}

TEST(ImageBuilder, NamespaceIndices) {
  MemoryBuilder b;
  b.data("before", "u8", "1");
  b.ns("one");
  b.data("x", "u8", "1");
  b.ns("one");
  b.data("y", "u8", "1");
  const Bytes& image = b.close();
  // byte 0 of an entry is its namespace index and byte 24 the start of its value.
  const auto ns_byte = [&](std::size_t n) { return entry(image, 0, n)[0]; };
  const auto value_byte = [&](std::size_t n) { return entry(image, 0, n)[24]; };
  EXPECT_EQ(ns_byte(0), 0);
  EXPECT_EQ(ns_byte(1), 0);
  // A namespace declaration is an entry under namespace 0 whose value is its new index.
  EXPECT_EQ(value_byte(1), 1);
  EXPECT_EQ(ns_byte(2), 1);
  // Declaring "one" again takes a fresh index, 2.
  EXPECT_EQ(value_byte(3), 2);
  EXPECT_EQ(ns_byte(4), 2);
}

TEST(ImageBuilder, AtMost255Namespaces) {
  MemoryBuilder b(FormatVersion::v2, 4 * 4096);
  // 255 declarations fill two pages of 126 entries and put 3 on the third.
  for (int i = 0; i < 255; ++i) b.ns("n");
  EXPECT_THROW(b.ns("n"), std::out_of_range);
  // Items after the refused declaration are refused too, never written under a wrong index.
  EXPECT_THROW(b.data("x", "u8", "1"), std::out_of_range);
  // The typed path refuses as well, since the namespace counter is past its limit.
  EXPECT_THROW(b->add_integer("y", Encoding::u8, 1), std::out_of_range);
  // 255 - 252 = 3, so none of the three refusals wrote an entry.
  EXPECT_EQ(b.entries(), 255u - 2 * 126u);
}

TEST(ImageBuilder, EncodingNamesIgnoreLetterCase) {
  MemoryBuilder upper, lower;
  upper.data("h", "HEX2BIN", "0a0B");
  upper.data("s", "String", "hi");
  upper.data("n", "U16", "513");
  lower.data("h", "hex2bin", "0a0B");
  lower.data("s", "string", "hi");
  lower.data("n", "u16", "513");
  EXPECT_EQ(upper.close(), lower.close());
}

TEST(ImageBuilder, TypedValuesStoreWhatTheirTextFormsStore) {
  // Both builders receive the same rows, one through the typed adders and one as text, so their
  // images must match.
  MemoryBuilder typed, text;
  typed->add_namespace("n");
  typed->add_integer("a", Encoding::u8, 255);
  // The extreme values of i64 and u64 must round-trip the same as their decimal text forms.
  typed->add_integer("b", Encoding::i64, std::numeric_limits<std::int64_t>::min());
  typed->add_integer("c", Encoding::u64, std::numeric_limits<std::uint64_t>::max());
  typed->add_integer("d", Encoding::i16, -2);
  typed->add_string("s", "hello");
  const Bytes blob(5000, 9);
  // A 5000-byte blob spans several chunks on both paths.
  typed->add_binary("blob", blob);
  text.ns("n");
  text.data("a", "u8", "255");
  text.data("b", "i64", "-9223372036854775808");
  text.data("c", "u64", "18446744073709551615");
  text.data("d", "i16", "-2");
  text.data("s", "string", "hello");
  text.bytes("blob", "binary", blob);
  EXPECT_EQ(typed.close(), text.close());
}

// The accepted values of an unsigned type are 0 .. 2^n - 1: no negative number.
TEST(ImageBuilder, IntegersOutsideTheirRangeAreRefused) {
  struct Case {
    std::string encoding, value;
  };
  // Each value lies one step outside its type's range, or is negative for an unsigned type.
  const Case refused[] = {
      {"u8", "-1"},
      {"u8", "256"},
      {"u16", "-1"},
      {"u32", "-5"},
      {"u64", "-9223372036854775808"},
      {"u64", "18446744073709551616"},
      {"i8", "128"},
      {"i8", "-129"},
      {"i32", "2147483648"},
      {"i64", "9223372036854775808"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.encoding + " " + c.value);
    MemoryBuilder b;
    EXPECT_THROW(b.data("k", c.encoding, c.value), std::out_of_range);
    // A range refusal leaves no entry behind.
    EXPECT_EQ(b.entries(), 0u);
  }
  // add_integer takes a signed value here, so a negative number for an unsigned encoding is
  // refused by range rather than wrapped.
  EXPECT_THROW(MemoryBuilder()->add_integer("k", Encoding::u32, -5), std::out_of_range);
  EXPECT_THROW(MemoryBuilder()->add_integer("k", Encoding::u8, std::int64_t{-1}),
               std::out_of_range);
  MemoryBuilder zero;
  // "-0" parses as the value zero, so u32 accepts it.
  zero.data("k", "u32", "-0");  // zero written as -0 is zero
  // The four low bytes hold the zero; the remaining four bytes of the 8-byte value field stay
  // 0xFF.
  EXPECT_EQ(to_hex(entry(zero.close(), 0, 0).subspan(24)), "00 00 00 00 FF FF FF FF");
}

TEST(ImageBuilder, NonIntegerEncodingIsRefusedForIntegers) {
  MemoryBuilder b;
  // add_integer accepts only integer encodings.
  EXPECT_THROW(b->add_integer("k", Encoding::string, 1), std::invalid_argument);
}

// A refused row leaves the builder as it was: the image equals the one built
// without that row, also when the current page is full.
TEST(ImageBuilder, RefusedRowsLeaveTheBuilderAsItWas) {
  // The cases are a long key, an out-of-range number, a non-number, odd-length hex, invalid
  // base64, an unknown encoding, an over-long string, invalid UTF-8, and an oversized blob.
  const std::function<void(MemoryBuilder&)> refusals[] = {
      [](MemoryBuilder& b) { b.data("abcdefghijklmnop", "u8", "1"); },
      [](MemoryBuilder& b) { b.data("k", "u8", "300"); },
      [](MemoryBuilder& b) { b.data("k", "u8", "x"); },
      [](MemoryBuilder& b) { b.data("k", "hex2bin", "abc"); },
      [](MemoryBuilder& b) { b.data("k", "base64", "a"); },
      [](MemoryBuilder& b) { b.data("k", "blob", "x"); },
      [](MemoryBuilder& b) { b.data("k", "string", std::string(1984, 's')); },
      [](MemoryBuilder& b) {
        b.bytes("k", "string", Bytes{0xC3, 0x28});
      },
      [](MemoryBuilder& b) { b.bytes("k", "binary", Bytes(255 * 4000 + 1, 1)); },
  };
  // With 126 items the current page is already full, so a refusal must not open a new page before
  // giving up.
  for (std::size_t filled : {std::size_t{3}, std::size_t{126}}) {
    for (std::size_t i = 0; i < std::size(refusals); ++i) {
      SCOPED_TRACE("case " + std::to_string(i) + " after " + std::to_string(filled) + " items");
      MemoryBuilder b(FormatVersion::v2, 3 * 4096), without(FormatVersion::v2, 3 * 4096);
      b.primitives(filled);
      without.primitives(filled);
      EXPECT_ANY_THROW(refusals[i](b));
      // Still one page in use, so no refusal moved the builder on.
      EXPECT_EQ(b.pages(), 1u);
      b.data("after", "u8", "2");
      without.data("after", "u8", "2");
      // Adding the same row afterward must give the image built without the refusal at all.
      EXPECT_EQ(b.close(), without.close());
    }
  }
}

// A refusal's message is the problem alone; an InputError carries its key as
// a field, while what() keeps the generator's text.
TEST(ImageBuilder, RefusalsSayTheProblemAloneAndNameTheirKey) {
  const struct {
    std::string key;
    std::function<void(MemoryBuilder&, const std::string&)> add;
    // True when the case must raise InputError, false when it raises some other exception.
    bool input_error;
  } cases[] = {
      {"abcdefghijklmnop", [](MemoryBuilder& b, const std::string& k) { b.data(k, "u8", "1"); },
       true},
      {"k", [](MemoryBuilder& b, const std::string& k) { b.data(k, "hex2bin", "abc"); }, true},
      {"k", [](MemoryBuilder& b, const std::string& k) { b.data(k, "blob", "x"); }, true},
      {"s",
       [](MemoryBuilder& b, const std::string& k) { b.data(k, "string", std::string(1984, 's')); },
       true},
      {"k", [](MemoryBuilder& b, const std::string& k) { b.data(k, "u8", "300"); }, false},
      {"k", [](MemoryBuilder& b, const std::string& k) { b.data(k, "base64", "a"); }, false},
      {"k", [](MemoryBuilder& b, const std::string& k) { b.bytes(k, "string", Bytes{0xC3}); },
       false},
  };
  for (const auto& c : cases) {
    MemoryBuilder b;
    try {
      c.add(b, c.key);
      ADD_FAILURE() << c.key << " accepted";
    } catch (const InputError& error) {
      EXPECT_TRUE(c.input_error) << error.what();
      // place() gives back the key of the refused row unchanged.
      EXPECT_EQ(error.place().key, c.key);
      // message() is what() with at most one leading space removed.
      EXPECT_EQ(error.message(), std::string(error.what()).substr(error.what()[0] == ' ' ? 1 : 0));
      EXPECT_FALSE(error.message().starts_with(' ')) << error.message();
    } catch (const std::exception& error) {
      EXPECT_FALSE(c.input_error) << error.what();
      // error_message extracts the message of a non-InputError, which must carry neither an
      // "Error" prefix nor a leading space.
      const std::string message = error_message(error);
      EXPECT_FALSE(message.starts_with("Error") || message.starts_with(' ')) << message;
    }
  }
}

TEST(ImageBuilder, KeysThatTheFormatCannotHoldAreRefused) {
  MemoryBuilder b;
  const std::string long_key(40, 'k');
  const std::string keys[] = {"abcdefghijklmnop",
                              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"};
  for (const auto& key : keys) {
    try {
      b->add_integer(key, Encoding::u8, 1);
      ADD_FAILURE() << key;
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Length of key `" + key + "` should be <= 15 characters.");
    }
    // add_namespace applies the same key check.
    EXPECT_THROW(b->add_namespace(key), InputError);
  }
  // A zero byte would end the key in its zero-padded field: the device would
  // read "de" for the key "de\0ce".
  const std::string zero("de\0ce", 5);
  try {
    b->add_string(zero, "v");
    ADD_FAILURE() << "key with a zero byte";
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(),
                 "Key `de\\0ce` holds a zero byte at byte 2; a stored key ends at its first "
                 "zero byte.");
  }
  EXPECT_EQ(b.entries(), 0u);
  // No namespace index was spent on the refused keys, so the first accepted declaration gets index
  // 1.
  b.ns("first");  // no namespace was counted for the refused ones
  EXPECT_EQ(entry(b.close(), 0, 0)[24], 1);
}

TEST(ImageBuilder, LongKeysAreShortenedInMessages) {
  MemoryBuilder b;
  try {
    // A 5000-byte key is quoted in the message as its first 61 bytes followed by "...".
    b->add_integer(std::string(5000, 'k'), Encoding::u8, 1);
    ADD_FAILURE() << "not refused";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Length of key `" + std::string(61, 'k') + "...` should be <= 15 characters.");
  }
}

TEST(ImageBuilder, UseAfterFinishIsRefused) {
  MemoryBuilder b;
  b.close();
  EXPECT_THROW(b.data("k", "u8", "1"), std::logic_error);
  EXPECT_THROW(b.ns("n"), std::logic_error);
  EXPECT_THROW(b->finish(), std::logic_error);
  // The refused second finish did not write the image again.
  EXPECT_EQ(b.image.size(), 5u * 4096);
}

// A sink that refuses the n-th write.
class FailingSink : public ImageSink {
 public:
  // fail_at counts writes from 1; writes before and after that one are accepted and their bytes
  // dropped.
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  void write(std::span<const std::uint8_t>) override {
    if (++writes_ == fail_at_) throw std::runtime_error("Error: cannot write `sink`: disk full");
  }

 private:
  int fail_at_;
  int writes_ = 0;
};

TEST(ImageBuilder, ASinkFailureSpendsTheBuilder) {
  FailingSink sink(1);
  ImageBuilder builder(sink, {3 * 4096, FormatVersion::v2, std::nullopt});
  // 126 entries fill page 0 without any write to the sink yet.
  for (int i = 0; i < 126; ++i) builder.add_integer("k", Encoding::u8, 1);
  // The 127th item moves to page 1, which hands page 0 to the sink, and that first write fails.
  EXPECT_THROW(builder.add_integer("k", Encoding::u8, 1), std::runtime_error);
  // After a sink failure every further call is refused as a logic error.
  EXPECT_THROW(builder.add_integer("k", Encoding::u8, 1), std::logic_error);
  EXPECT_THROW(builder.finish(), std::logic_error);
}

TEST(ImageBuilder, PageFillCountsEntriesPerPage) {
  MemoryBuilder b(FormatVersion::v1, 4 * 4096);
  // 1501 bytes need 47 data entries plus the header entry; a and b fill 96 entries of page 0.
  b.data("a", "string", std::string(1500, 'a'));  // 1 + 47 entries
  b.data("b", "string", std::string(1500, 'b'));
  b.data("c", "string", std::string(1500, 'c'));
  b.data("d", "u8", "1");
  // c cannot fit after b, so page 1 holds c's 48 entries plus d's one, giving 49.
  EXPECT_EQ(b->page_fill(), (std::vector<std::uint8_t>{96, 49}));
}

TEST(ImageBuilder, SameRowsGiveTheSameImage) {
  const auto build = [] {
    MemoryBuilder b;
    b.ns("n");
    b.data("k", "string", "value");
    b.bytes("b", "binary", Bytes(6000, 3));
    return b.close();
  };
  // Equal rows must give equal bytes, so the image depends only on the rows.
  EXPECT_EQ(build(), build());
}

}  // namespace
}  // namespace kelp
