/*
 * Rewrites text a byte at a time for the chosen mode: a named escape first, else the byte itself
 * when the mode keeps it, else \x and two hex digits. In string_literal mode a well-formed
 * multibyte UTF-8 sequence from U+00A0 on is copied whole before any byte test.
 */
#include "text/escape.hpp"

#include <cstdint>

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace kelp {

namespace {

bool is_control(std::uint8_t byte) {
  return byte < 0x20 || byte == 0x7F;
}

// The escape of `c` that names it, or nullptr where `escapes` gives it none.
const char* named(char c, Escapes escapes) {
  // Consulted before kept, so a named escape wins; a zero byte outside controls mode, for example,
  // becomes \x00.
  switch (c) {
    case '\0':
      return escapes == Escapes::controls ? "\\0" : nullptr;
    case '\t':
      return escapes == Escapes::controls || escapes == Escapes::string_literal ? "\\t" : nullptr;
    case '\n':
      return escapes == Escapes::printable_ascii ? nullptr : "\\n";
    case '\r':
      return escapes == Escapes::printable_ascii ? nullptr : "\\r";
    case '"':
      return escapes == Escapes::string_literal ? "\\\"" : nullptr;
    case '\\':
      return escapes == Escapes::string_literal ? "\\\\" : nullptr;
    default:
      return nullptr;
  }
}

bool kept(std::uint8_t byte, Escapes escapes) {
  switch (escapes) {
    case Escapes::printable_ascii:
      // Backtick and backslash are escaped so a key shown between backticks cannot end its quotes
      // or pass for an escape.
      return byte >= 0x20 && byte < 0x7F && byte != '`' && byte != '\\';
    case Escapes::controls:
      return !is_control(byte);
    case Escapes::line_breaks:
      return !is_control(byte) || byte == '\t';
    case Escapes::string_literal:
      return byte >= 0x20 && byte < 0x7F;
  }
  return false;
}

}  // namespace

std::string escaped(std::string_view text, Escapes escapes) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (escapes == Escapes::string_literal) {
      const auto decoded = utf8::decode(text);
      // The 0x9F bound leaves C1 controls U+0080..U+009F to the byte path: U+00E9 is copied as its
      // two bytes, while U+0085 becomes \xc2\x85.
      if (decoded && decoded->length > 1 && decoded->code_point > 0x9F) {
        out.append(text.substr(0, decoded->length));
        text.remove_prefix(decoded->length);
        continue;
      }
    }
    const char c = text.front();
    const auto byte = static_cast<std::uint8_t>(c);
    text.remove_prefix(1);
    if (const char* name = named(c, escapes)) {
      out += name;
    } else if (kept(byte, escapes)) {
      out += c;
    } else {
      out += "\\x";
      // String literals use lower-case digits, every other mode upper case.
      append_hex_byte(out, byte,
                      escapes == Escapes::string_literal ? HexCase::lower : HexCase::upper);
    }
  }
  return out;
}

}  // namespace kelp
