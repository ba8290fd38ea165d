// Conversions of a row's value by its encoding. Text and bytes differ where
// noted; failures other than the hex2bin length are std::invalid_argument.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kelp/page.hpp"
#include "kelp/value.hpp"

namespace kelp {

// Decimal integer: white space around, optional sign, digits with single
// underscores between them; any length.
DecimalInteger parse_decimal(std::string_view key, const Value& value);

// Pairs of hexadecimal digits after trimming; an odd count is an InputError.
void decode_hex2bin(std::string_view key, const Value& value, std::vector<std::uint8_t>& out);

// Standard Base64; characters outside the alphabet are skipped and decoding
// stops at the padding that ends the data.
void decode_base64(std::string_view key, const Value& value, std::vector<std::uint8_t>& out);

// The UTF-8 bytes of the text (bytes must be valid UTF-8) and one zero byte.
void encode_string(std::string_view key, const Value& value, std::vector<std::uint8_t>& out);

}  // namespace kelp
