// Hexadecimal text: numbers as messages and dumps show them, bytes as digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelp {

enum class HexCase { lower, upper };

// Two digits for `byte` appended to `text`.
void append_hex_byte(std::string& text, std::uint8_t byte, HexCase letters);

// "0x" and the digits of `value`, at least `width` of them: 0x9000, or
// 0x0000beef with a width of 8.
std::string hex_number(std::uint64_t value, HexCase letters = HexCase::upper,
                       std::size_t width = 0);

// Two digits per byte, without a prefix: "00ff".
std::string hex_bytes(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower);

}  // namespace kelp
