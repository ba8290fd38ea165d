/*
 * Checks the value parsers on both input forms: text from ValueView::text and raw bytes from
 * ValueView::bytes. parse_decimal returns a sign, a 64-bit magnitude and an overflow flag, while
 * decode_hex2bin, decode_base64 and encode_string replace the contents of an output buffer. Bad
 * input throws std::invalid_argument, except an odd hex length, which is an InputError naming the
 * key.
 */
#include "image/value_conversion.hpp"

#include <gtest/gtest.h>

#include "image_bytes.hpp"
#include "kelp/errors.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::to_hex;

ValueView text(std::string_view t) {
  return ValueView::text(t);
}
ValueView bytes(std::string_view b) {
  return ValueView::bytes({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
}

TEST(ParseDecimal, AcceptedForms) {
  struct Case {
    ValueView value;
    bool negative;
    std::uint64_t magnitude;
  };
  // Leading zeros, a plus sign, whitespace around the digits (in text also no-break and
  // ideographic spaces) and single underscores between digits are accepted; "-0" keeps its sign
  // with magnitude 0.
  const Case cases[] = {
      {text("7"), false, 7},
      {text("007"), false, 7},
      {text("+7"), false, 7},
      {text(" \t7 "), false, 7},
      {text("\u00a07\u3000"), false, 7},
      {text("-0"), true, 0},
      {text("1_000"), false, 1000},
      {text("-1_2_3"), true, 123},
      {text("18446744073709551615"), false, 18446744073709551615u},
      {bytes("42\n"), false, 42},
      {bytes("\r\n 42 \n"), false, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.data()));
    const DecimalInteger n = parse_decimal("k", c.value);
    EXPECT_EQ(n.negative, c.negative);
    EXPECT_EQ(n.magnitude, c.magnitude);
    EXPECT_FALSE(n.beyond_64_bits);
  }
}

TEST(ParseDecimal, RefusedForms) {
  // Refused: no digits, fractions, hex and exponent forms, and underscores that are doubled or at
  // either end. Also refused: a sign without digits, after a space or twice, non-ASCII digits,
  // invalid UTF-8 in bytes and inner spaces.
  const ValueView cases[] = {text(""),   text(" "),      text("1.5"), text("0x10"), text("1__0"),
                             text("_1"), text("1_"),     text("+"),   text("- 1"),  text("1e3"),
                             text("١"),  bytes("4\xff"), text("+-1"), text("1 2")};
  for (const auto& value : cases) {
    EXPECT_THROW(parse_decimal("k", value), std::invalid_argument) << value.data();
  }
}

TEST(ParseDecimal, NumbersBeyond64BitsAreFlaggedNotWrapped) {
  const std::string huge = "18446744073709551616";
  // One past the largest 64-bit value, and 5000 nines with a minus sign, set the flag instead of
  // throwing or wrapping.
  EXPECT_TRUE(parse_decimal("k", text(huge)).beyond_64_bits);
  EXPECT_TRUE(parse_decimal("k", text("-" + std::string(5000, '9'))).beyond_64_bits);
}

TEST(Hex2bin, Decodes) {
  Bytes out;
  // Outer whitespace is trimmed and either letter case is read; each call replaces out, so later
  // results hold no earlier bytes.
  decode_hex2bin("k", text("  0A0b  "), out);
  EXPECT_EQ(to_hex(out), "0A 0B");
  decode_hex2bin("k", bytes("ff00\n"), out);
  EXPECT_EQ(to_hex(out), "FF 00");
  decode_hex2bin("k", text(""), out);
  EXPECT_TRUE(out.empty());
}

TEST(Hex2bin, OddLengthIsAnInputErrorNamingTheKey) {
  Bytes out;
  testing::internal::CaptureStdout();
  try {
    decode_hex2bin("mykey", text("abc"), out);
    ADD_FAILURE();
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(), "mykey: Invalid data length. Should be multiple of 2.");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the library prints nothing
}

TEST(Hex2bin, OtherBadCharactersAreFailuresOfAnotherKind) {
  Bytes out;
  // Non-hex characters, inner whitespace and non-ASCII bytes throw invalid_argument, not
  // InputError.
  for (const ValueView& value : {text("0g"), text("0a 0bc"), text("0a\t0"), bytes("\xc3\xa9")}) {
    EXPECT_THROW(decode_hex2bin("k", value, out), std::invalid_argument) << value.data();
  }
}

TEST(Base64, Decodes) {
  struct Case {
    ValueView value;
    std::string decoded;
  };
  // Whitespace anywhere is skipped, and decoding stops at padding that closes a group, ignoring
  // what follows. In bytes, an 0xFF is passed over.
  const Case cases[] = {
      {text("aGk="), "hi"},
      {text("aGVsbG8="), "hello"},
      {text(" aG\nVs bG8= "), "hello"},
      {text("aGk=garbage"), "hi"},
      {text("aGk==aGk="), "hi"},
      {text("aGVs"), "hel"},
      {text(""), ""},
      {text("a=Gk="), "hi"},  // padding before two data characters does not end the data
      {bytes("aG\xffk="), "hi"},
  };
  Bytes out;
  for (const auto& c : cases) {
    decode_base64("k", c.value, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.decoded) << c.value.data();
  }
}

TEST(Base64, RefusesIncompleteData) {
  Bytes out;
  // Short final groups are refused, as is a non-ASCII character in text.
  for (const ValueView& value : {text("aGk"), text("aGVsb"), text("a"), text("aG\u00e9k=")}) {
    EXPECT_THROW(decode_base64("k", value, out), std::invalid_argument) << value.data();
  }
}

TEST(StringValue, AppendsAZeroByteAndChecksUtf8OfBytes) {
  Bytes out;
  encode_string("k", text(""), out);
  EXPECT_EQ(to_hex(out), "00");
  encode_string("k", bytes("hi\n"), out);
  EXPECT_EQ(to_hex(out), "68 69 0A 00");
  // Each byte string breaks UTF-8 in another way: a cut-off sequence, an overlong encoding, a
  // surrogate, and a code point above U+10FFFF.
  for (std::string_view bad : {"\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_THROW(encode_string("k", bytes(bad), out), std::invalid_argument);
  }
}

}  // namespace
}  // namespace kelp
