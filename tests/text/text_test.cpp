#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {" \t\r\n x y \v\f", "x y"},
      {"\u00a0\u3000x\u2028\u0085", "x"},
      {"\u2003\u00e9\u2003", "\u00e9"},
      {"\u00a0 \u205f", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// Text handed over through the call interface or on the command line need
// not be UTF-8. Stray bytes are kept as characters: lone 0x85 and 0xA0 are
// not NEL and NO-BREAK SPACE, and a long run of continuation bytes once
// drove the backward decoding into an oversized shift.
TEST(TrimWhiteSpace, KeepsBytesThatAreNotUtf8) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"\x85", "\x85"},
      {"\xA0", "\xA0"},
      {" \xC2", "\xC2"},
      {std::string(40, '\xB0'), std::string(40, '\xB0')},
      {" " + std::string(40, '\x80') + " ", std::string(40, '\x80')},
      {" \x80\x80\xA0 ", "\x80\x80\xA0"},
      {"\xE2\x80\xA8\xE2\x80", "\xE2\x80"},  // U+2028, then a cut sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, WellFormedSequencesOnly) {
  EXPECT_TRUE(is_valid_utf8("a\u00e9\u20ac\U0001F600"));
  for (const std::string bad :
       {"\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
}

TEST(Shortened, LeavesRoomForTheMarkOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string start;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "ab"},
      {"a\u00e9zzz", 5, "a"},  // never half of the two bytes of U+00E9
      {"\u00e9\u00e9", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shortened(c.text, c.max_bytes), c.start) << c.text;
}

}  // namespace
}  // namespace kelp
