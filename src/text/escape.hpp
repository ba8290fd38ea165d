// Text shown inside a message or a dump: bytes that would break its line,
// hide what they are or end its quotes written as escapes.
#pragma once

#include <string>
#include <string_view>

namespace kelp {

enum class Escapes {
  // Printable ASCII but ` and \ as it is; every other byte as \xNN. Keys and
  // skipped characters, which a reader must see byte by byte.
  printable_ascii,
  // \0 \n \r \t by name, other control bytes and DEL as \xNN, the rest
  // (UTF-8 included) as it is. Paths.
  controls,
  // \n and \r by name, other control bytes but the tab, and DEL, as \xNN; the
  // rest as it is. Whole messages, kept on one line.
  line_breaks,
  // The body of a double-quoted string: " and \ after a backslash, \n \r \t
  // by name, printable ASCII and UTF-8 characters from U+00A0 on as they are,
  // every other byte as \xnn in lower case.
  string_literal,
};

// `text` with the bytes `escapes` names written as escapes.
std::string escaped(std::string_view text, Escapes escapes);

}  // namespace kelp
