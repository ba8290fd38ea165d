/*
 * Maps encoding names, enum values and stored item types through one constant table. The table's
 * row for each encoding sits at the index equal to that encoding's enum value, so lookups by
 * Encoding index it directly, and a static_assert enforces that order at compile time. Parsing a
 * name scans the table case-insensitively. The integer and variable-length helpers read the type
 * column, and integer_encoding derives the width and signedness from that type.
 */
#include "encodings.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelp {

namespace {

struct EncodingInfo {
  std::string_view name;
  Encoding encoding;
  ItemType type;
};

// Row i must describe the Encoding whose value is i. Adding an encoding means adding a row at its
// enum position and raising the array size.
constexpr std::array<EncodingInfo, 12> ENCODINGS{{
    {"u8", Encoding::u8, ItemType::U8},
    {"i8", Encoding::i8, ItemType::I8},
    {"u16", Encoding::u16, ItemType::U16},
    {"i16", Encoding::i16, ItemType::I16},
    {"u32", Encoding::u32, ItemType::U32},
    {"i32", Encoding::i32, ItemType::I32},
    {"u64", Encoding::u64, ItemType::U64},
    {"i64", Encoding::i64, ItemType::I64},
    {"string", Encoding::string, ItemType::SZ},
    {"binary", Encoding::binary, ItemType::BLOB},
    {"hex2bin", Encoding::hex2bin, ItemType::BLOB},
    {"base64", Encoding::base64, ItemType::BLOB},
}};

constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < ENCODINGS.size(); ++i) {
    if (static_cast<std::size_t>(ENCODINGS[i].encoding) != i) return false;
  }
  return true;
}
// Compilation fails if a row is out of enum order, which keeps info()'s direct indexing correct.
static_assert(in_enum_order());

// Indexes without a bounds check, so the argument must be one of the table's twelve encodings.
const EncodingInfo& info(Encoding encoding) {
  return ENCODINGS[static_cast<std::size_t>(encoding)];
}

// Encoding names are ASCII, so ASCII case folding matches them in any case.
bool equal_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only `text` is folded, so `lower` must already be lower case; "U8" and "Base64" match their
    // rows, "u9" matches none.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Linear scan in table order; an unknown name yields nullopt rather than throwing.
std::optional<Encoding> parse_encoding(std::string_view name) {
  for (const auto& entry : ENCODINGS) {
    if (equal_ignoring_case(name, entry.name)) return entry.encoding;
  }
  return std::nullopt;
}

std::string_view encoding_name(Encoding encoding) {
  return info(encoding).name;
}

IntegerEncoding integer_encoding(Encoding encoding) {
  // Asking for a non-integer encoding is a caller error, reported as logic_error with the
  // encoding's name.
  if (!is_integer(encoding)) {
    throw std::logic_error("integer_encoding: " + std::string(encoding_name(encoding)));
  }
  const ItemType type = info(encoding).type;
  // The width comes from the stored item type, for example 2 bytes for i16, and is signed.
  return {type, static_cast<unsigned>(primitive_width(type)), is_signed(type)};
}

// Returns the table's type column unchanged, whatever kind of encoding is passed.
ItemType varlen_type(Encoding encoding) {
  return info(encoding).type;
}

}  // namespace kelp
