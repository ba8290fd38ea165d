/*
 * Unit tests for page_budget_from_size, which parses a partition size in decimal or with a 0x, 0o
 * or 0b prefix and returns the size less one 4096-byte page, or ends the run by throwing a RunEnd.
 * refusal_of turns that throw into a value the tests can inspect. Text that does not parse is sent
 * to the output stream, while the multiple-of-4096, minimum and maximum rules go to the error
 * stream and are checked in that order.
 */
#include "cli/common/size_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli/common/run_end.hpp"

namespace kelp {
namespace {

constexpr const char* NOT_MULTIPLE = "Size of partition must be multiple of 4096";
constexpr const char* TOO_SMALL = "Minimum KELP partition size needed is 0x3000 bytes.";
constexpr const char* TOO_LARGE =
    "Error: partition size must not exceed 0x100000000 bytes (4 GiB, a 32-bit flash address "
    "space).";

// The RunEnd that page_budget_from_size ends the run with; fails the test when it returns.
RunEnd refusal_of(const std::string& size) {
  // If the size is accepted, a RunEnd whose text matches no expected message is returned, so the
  // caller's checks fail as well as ADD_FAILURE.
  try {
    const std::int64_t budget = page_budget_from_size(size);
    ADD_FAILURE() << "size `" << size << "` accepted with budget " << budget;
  } catch (const RunEnd& end) {
    return end;
  }
  return RunEnd("(accepted)");
}

// 0x3000 is 12288 bytes; less one 4096-byte page that leaves 8192. Underscores between digits or
// after a prefix, a plus sign, and ASCII or Unicode whitespace around the number are all accepted.
TEST(CheckSize, EveryAcceptedFormOf0x3000GivesBudget8192) {
  const char* const forms[] = {
      "0x3000",
      "0X3000",
      "12288",
      "0o30000",
      "0O30000",
      "0b11000000000000",
      "0B11000000000000",
      "+12288",
      "+0x3000",
      "12_288",
      "1_2_2_8_8",
      "0x_3000",
      "0x3_000",
      "0o_30000",
      "0b_11_0000_0000_0000",
      "0x0003000",
      " 12288 ",
      "\t12288\n",
      "\u00a012288\u3000",
  };
  for (const std::string form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(page_budget_from_size(form), 8192);
  }
  EXPECT_EQ(page_budget_from_size("0x3fFf000"),
            0x3FFF000 - 4096);  // hexadecimal digits in either case
}

TEST(CheckSize, BudgetIsTheSizeLessOnePage) {
  // For example 0x4000 − 0x1000 = 0x3000.
  EXPECT_EQ(page_budget_from_size("0x4000"), 0x3000);
  EXPECT_EQ(page_budget_from_size("0x100000"), 0xFF000);  // 255 regular pages and the reserved page
  // The upper bound itself is accepted.
  EXPECT_EQ(page_budget_from_size("0x100000000"), 0xFFFFF000);
  // The same limit written in decimal gives the same budget.
  EXPECT_EQ(page_budget_from_size("4294967296"), 0xFFFFF000);
}

TEST(CheckSize, SizeRulesEndTheRunOnTheErrorStream) {
  struct Case {
    const char* size;
    const char* message;
  };
  // A non-multiple is reported as such even when it is huge, and any negative multiple, however
  // large, is too small rather than too large.
  const Case cases[] = {
      {"4097", NOT_MULTIPLE},
      {"-1", NOT_MULTIPLE},
      {"0x3001", NOT_MULTIPLE},
      {"12289", NOT_MULTIPLE},
      {"99999999999999999999999999", NOT_MULTIPLE},  // the multiple test comes first
      {"0x2000", TOO_SMALL},
      {"8192", TOO_SMALL},
      {"0", TOO_SMALL},
      {"000", TOO_SMALL},
      {"-0", TOO_SMALL},
      {"-4096", TOO_SMALL},
      {"-0x3000", TOO_SMALL},
      {"-0x10000000000000000000", TOO_SMALL},
      {"0x100001000", TOO_LARGE},
      {"0x200000000", TOO_LARGE},
      {"0x10000000000000000000", TOO_LARGE},  // beyond 64 bits
      {"4722366482869645213696", TOO_LARGE},  // 2^72 in decimal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const RunEnd end = refusal_of(c.size);
    EXPECT_EQ(std::string(end.what()), c.message);
    EXPECT_EQ(end.stream(), RunEnd::Stream::error);
  }
}

TEST(CheckSize, TextsThatAreNotNumbersGoToStandardOutputNamingTheText) {
  // Refused forms include a trailing or doubled underscore, a digit outside its base, spaces
  // inside the number, non-ASCII digits and stray bytes; each message names the text in backticks
  // on a single line.
  const char* const texts[] = {
      "012288",   "3e3",     "1__0",    "0x",      "",
      "+ 1",      " ",       "12288.0", "0x3000_", "_12288",
      "0x__3000", "0b",      "0b_",     "0o8",     "0b2",
      "0x3g00",   "12k",     "+-4096",  "--4096",  "0 x3000",
      "12 288",   "0_12288", "٣٠٠٠",    "\xff",    "12288\xa0" /* a lone byte, not U+00A0 */,
  };
  for (const std::string text : texts) {
    SCOPED_TRACE(text);
    const RunEnd end = refusal_of(text);
    EXPECT_EQ(end.stream(), RunEnd::Stream::output);
    const std::string message = end.what();
    EXPECT_NE(message.find("`" + text + "`"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
  }
}

}  // namespace
}  // namespace kelp
