#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp {
namespace {

using namespace std::string_literals;

// Each rule against the bytes where the rules differ: backtick, backslash,
// quote, zero, tab, line breaks, other controls, DEL, UTF-8 and stray bytes.
TEST(Escaped, EachRuleWritesItsBytes) {
  struct Case {
    Escapes escapes;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {Escapes::printable_ascii, "k`\\\"\0\t\n\x7F\xC3\xA9~"s,
       "k\\x60\\x5C\"\\x00\\x09\\x0A\\x7F\\xC3\\xA9~"},
      {Escapes::controls, "p`\\\"\0\t\n\r\x01\x7F\xC3\xA9"s,
       "p`\\\"\\0\\t\\n\\r\\x01\\x7F\xC3\xA9"},
      {Escapes::line_breaks, "m`\\\0\t\n\r\x1B\x7F\xC3\xA9"s,
       "m`\\\\x00\t\\n\\r\\x1B\\x7F\xC3\xA9"},
      // U+0085 is written byte by byte; U+00A0 and U+20AC stay as they are.
      {Escapes::string_literal, "s`\"\\\0\t\n\r\x7F\xC2\x85\xC2\xA0\xE2\x82\xAC\xFF"s,
       "s`\\\"\\\\\\x00\\t\\n\\r\\x7f\\xc2\\x85\xC2\xA0\xE2\x82\xAC\\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.text, c.escapes), c.shown) << static_cast<int>(c.escapes);
  }
  EXPECT_EQ(escaped("", Escapes::controls), "");
}

}  // namespace
}  // namespace kelp
