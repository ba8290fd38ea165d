// The twelve encoding names of the `encoding` column (in lower case).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelp/format.hpp"

namespace kelp {

struct PrimitiveEncoding {
  std::string_view name;
  ItemType type;
  unsigned width;  // bytes
  bool is_signed;
};

inline constexpr std::array<PrimitiveEncoding, 8> PRIMITIVE_ENCODINGS{{
    {"u8", ItemType::U8, 1, false},
    {"i8", ItemType::I8, 1, true},
    {"u16", ItemType::U16, 2, false},
    {"i16", ItemType::I16, 2, true},
    {"u32", ItemType::U32, 4, false},
    {"i32", ItemType::I32, 4, true},
    {"u64", ItemType::U64, 8, false},
    {"i64", ItemType::I64, 8, true},
}};

inline constexpr std::array<std::string_view, 4> VARLEN_ENCODINGS{"string", "binary", "hex2bin",
                                                                  "base64"};

inline std::optional<PrimitiveEncoding> find_primitive_encoding(std::string_view name) {
  for (const auto& encoding : PRIMITIVE_ENCODINGS) {
    if (encoding.name == name) return encoding;
  }
  return std::nullopt;
}

inline bool is_varlen_encoding(std::string_view name) {
  for (auto candidate : VARLEN_ENCODINGS) {
    if (candidate == name) return true;
  }
  return false;
}

// ASCII lower case; encoding names are ASCII, other bytes stay as they are.
inline std::string to_lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace kelp
