// Numbers typed on the tool's command line: addresses and sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::tool {

// A decimal number, or a hexadecimal one after "0x" or "0X"; single
// underscores may stand between digits (0x10_000). None for anything else
// or a value beyond 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text);

// The value of option `name`; throws ToolError (status 2) naming the option
// and the text when it is no number.
std::uint64_t number_option(const char* name, const std::string& text);

// A flash address for Intel HEX given as option `name`: below 4 GiB, or
// ToolError (status 2).
std::uint32_t hex_address_option(const char* name, const std::string& text);

}  // namespace kelp::tool
