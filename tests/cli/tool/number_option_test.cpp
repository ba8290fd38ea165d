// Addresses and sizes as typed on the tool's command line.
#include "cli/tool/number_option.hpp"

#include <gtest/gtest.h>

namespace kelp::tool {
namespace {

// `value` is the number the text should parse to, or nullopt where `parse_number` must refuse it.
struct Case {
  const char* text;
  std::optional<std::uint64_t> value;
};

TEST(ParseNumber, TakesDecimalAndHexWithSingleUnderscoresAndNothingElse) {
  // UINT64_MAX is accepted in both bases and one more is refused. An underscore is accepted only
  // singly and only between digits, and no sign, blank, suffix or other prefix is accepted.
  const Case cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"0x1000", 0x1000},
      {"0XfFfF", 0xFFFF},
      {"0x10_000", 0x10000},
      {"1_048_576", 1048576},
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"0x1_0000_0000_0000_0000", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"0x_1", std::nullopt},
      {"12ab", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1k", std::nullopt},
      {"0b101", std::nullopt},
  };
  for (const Case& c : cases) {
    // Tags any failure with the input text, so the failing case can be seen.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_number(c.text), c.value);
  }
}

}  // namespace
}  // namespace kelp::tool
