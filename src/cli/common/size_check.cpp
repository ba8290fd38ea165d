/*
 * Parses the typed partition size and checks it in a fixed order: syntax, page multiple, minimum
 * of three pages, then maximum. Once the next digit would overflow, the magnitude stops growing
 * and too_large is set. A separate running remainder modulo PAGE_SIZE stays exact at any length,
 * so the page-multiple test still works for numbers past 64 bits.
 */
#include "cli/common/size_check.hpp"

#include <optional>
#include <string>

#include "cli/common/run_end.hpp"
#include "kelp/format.hpp"
#include "text/text.hpp"

namespace kelp {

namespace {

// A parsed size: sign, magnitude (saturated) and the magnitude modulo one page.
struct SizeNumber {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool too_large = false;
  std::uint64_t page_remainder = 0;
};

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
  // Letters count as digits 10 to 35 in any base, and a digit not below the base gives -1; for
  // example, '2' in base 2 is refused.
  return v < base ? v : -1;
}

int prefix_base(std::string_view text) {
  // A prefix is recognised only after a leading zero. "0x" alone gives base 16 and then empty
  // digits, so it is refused.
  if (text.size() < 2 || text[0] != '0') return 10;
  switch (text[1]) {
    case 'x':
    case 'X':
      return 16;
    case 'o':
    case 'O':
      return 8;
    case 'b':
    case 'B':
      return 2;
    default:
      return 10;
  }
}

// Integer literal with an optional 0x/0o/0b prefix and single underscores.
std::optional<SizeNumber> parse_size(std::string_view text) {
  text = trim_white_space(text);
  SizeNumber number;
  // The sign is removed before the prefix, so "+0x3000" parses; a lone "-" leaves empty text and
  // is refused.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    number.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const int base = prefix_base(text);
  if (base != 10) {
    text.remove_prefix(2);
    if (!text.empty() && text[0] == '_') text.remove_prefix(1);  // 0x_3000
  }
  if (text.empty()) return std::nullopt;
  bool previous_was_digit = false;
  bool all_zero = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      // An underscore must follow a digit and must not end the text, so "1__0", "_1" and "1_" are
      // refused.
      if (!previous_was_digit || i + 1 == text.size()) return std::nullopt;
      previous_was_digit = false;
      continue;
    }
    const int digit = digit_value(text[i], base);
    if (digit < 0) return std::nullopt;
    previous_was_digit = true;
    all_zero = all_zero && digit == 0;
    const auto d = static_cast<std::uint64_t>(digit);
    // Tests before multiplying whether magnitude*base+d fits in 64 bits; if it does not, the
    // magnitude keeps its last value.
    if (number.magnitude > (~std::uint64_t{0} - d) / static_cast<std::uint64_t>(base)) {
      number.too_large = true;
    } else {
      number.magnitude = number.magnitude * static_cast<std::uint64_t>(base) + d;
    }
    // Reducing at every step keeps this exact even after the magnitude has stopped growing.
    number.page_remainder =
        (number.page_remainder * static_cast<std::uint64_t>(base) + d) % PAGE_SIZE;
  }
  // 012288 is refused; 0, 000 and 0_0 are zero.
  if (base == 10 && text.size() > 1 && text[0] == '0' && !all_zero) return std::nullopt;
  return number;
}

}  // namespace

std::int64_t page_budget_from_size(std::string_view size) {
  const auto number = parse_size(size);
  if (!number) {
    throw RunEnd::error("invalid size `" + excerpt(size) +
                            "`: not a number (decimal, or hexadecimal, octal or binary with 0x, "
                            "0o or 0b)",
                        RunEnd::Stream::output);
  }
  // Checked before the minimum, so "0x1001" gets the multiple message, while "0" and "-4096" pass
  // this test and get the minimum message.
  if (number->page_remainder != 0) throw RunEnd("Size of partition must be multiple of 4096");
  const bool at_least_three_pages =
      !number->negative && (number->too_large || number->magnitude >= 3 * PAGE_SIZE);
  if (!at_least_three_pages) throw RunEnd("Minimum KELP partition size needed is 0x3000 bytes.");
  if (number->too_large || number->magnitude > MAX_PARTITION_SIZE) {
    throw RunEnd::error(
        "partition size must not exceed 0x100000000 bytes (4 GiB, a 32-bit flash "
        "address space).");
  }
  // The budget is one page less than the size; for example, 3 * PAGE_SIZE gives 2 * PAGE_SIZE.
  return static_cast<std::int64_t>(number->magnitude - PAGE_SIZE);
}

}  // namespace kelp
