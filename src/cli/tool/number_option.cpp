/*
 * Turns option text into numbers. parse_number reads decimal, or hexadecimal after 0x or 0X, with
 * single underscores allowed between digits. number_option turns a failed parse into a ToolError
 * that names the option. hex_address_option then bounds the value by INTEL_HEX_ADDRESS_LIMIT and
 * narrows it to 32 bits.
 */
#include "cli/tool/number_option.hpp"

#include "cli/tool/tool_files.hpp"
#include "kelp/intel_hex.hpp"

namespace kelp::tool {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  unsigned base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // Rejects empty text, "0x" with nothing after it, and a leading or trailing underscore; a
  // doubled underscore such as "1__0" fails inside the loop.
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  std::uint64_t value = 0;
  char previous = 0;
  for (const char c : text) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
      previous = c;
      continue;
    }
    previous = c;
    // digit starts at base, so any character that is not a digit of this base, such as 'a' in
    // decimal or 'g' in hexadecimal, fails the test below.
    unsigned digit = base;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    // The overflow test runs before the multiply: for "18446744073709551616" the last step has
    // value 1844674407370955161 and digit 6, and (UINT64_MAX - 6) / 10 is 1844674407370955160, so
    // it fails instead of wrapping; with a last digit of 5 it passes.
    if (digit >= base || value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::uint64_t number_option(const char* name, const std::string& text) {
  const auto value = parse_number(text);
  if (!value) {
    throw ToolError("" + std::string(name) + " `" + text +
                    "` is not a number (decimal, or hexadecimal after 0x)");
  }
  return *value;
}

std::uint32_t hex_address_option(const char* name, const std::string& text) {
  const std::uint64_t address = number_option(name, text);
  if (address >= INTEL_HEX_ADDRESS_LIMIT) {
    throw ToolError("" + std::string(name) + " " + text +
                    " lies beyond the 4 GiB address space of Intel HEX");
  }
  return static_cast<std::uint32_t>(address);
}

}  // namespace kelp::tool
