// The twelve encodings a value can be stored with.
#pragma once

#include <optional>
#include <string_view>

namespace kelp {

enum class Encoding {
  u8,
  i8,
  u16,
  i16,
  u32,
  i32,
  u64,
  i64,
  string,   // UTF-8 text, stored with a terminating zero byte
  binary,   // the bytes as they are
  hex2bin,  // pairs of hexadecimal digits
  base64,   // RFC 4648 Base64
};

// The encoding of a name in any letter case ("U32", "Hex2Bin"); none for
// any other text.
std::optional<Encoding> parse_encoding(std::string_view name);

// The lower-case name: "u32", "hex2bin".
std::string_view encoding_name(Encoding encoding);

// The eight integer encodings u8 .. i64.
constexpr bool is_integer(Encoding encoding) {
  return encoding <= Encoding::i64;
}

}  // namespace kelp
