// Conversions of a value by its encoding. Text and bytes differ where noted;
// failures other than the hex2bin length are std::invalid_argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelp/image_builder.hpp"

namespace kelp {

// A decimal integer of any length, as parsed from a value: sign and
// magnitude, or a flag for magnitudes beyond 64 bits. `text` is what was
// parsed, for messages.
struct DecimalInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool beyond_64_bits = false;
  std::string_view text;
};

// Decimal integer: white space around, optional sign, digits with single
// underscores between them; any length.
DecimalInteger parse_decimal(std::string_view key, const ValueView& value);

// Pairs of hexadecimal digits after trimming; an odd count is an InputError.
void decode_hex2bin(std::string_view key, const ValueView& value, std::vector<std::uint8_t>& out);

// Standard Base64; characters outside the alphabet are skipped and decoding
// stops at the padding that ends the data. With `skipped`, every character
// that is not data, other than ASCII white space, is appended there: those
// outside the alphabet, "=" that completes no quad, and all after the end.
void decode_base64(std::string_view key, const ValueView& value, std::vector<std::uint8_t>& out,
                   std::string* skipped = nullptr);

// What decode_base64 would skip of `value`, other than white space, at the
// cost of decoding only from the first such character on; empty for a value
// it decodes whole. Never throws for a value that does not decode.
std::string skipped_base64(const ValueView& value);

// The UTF-8 bytes of the text (bytes must be valid UTF-8) and one zero byte.
void encode_string(std::string_view key, const ValueView& value, std::vector<std::uint8_t>& out);

}  // namespace kelp
