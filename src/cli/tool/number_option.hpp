// Numbers typed on the tool's command line: addresses and sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelp::tool {

// A decimal number, or a hexadecimal one after "0x" or "0X"; single
// underscores may stand between digits (0x10_000). None for anything else
// or a value beyond 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text);

}  // namespace kelp::tool
