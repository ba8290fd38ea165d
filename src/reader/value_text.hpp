// Values as text for the dump, the CSV and the JSON forms.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kelp/reader_content.hpp"

namespace kelp {

// Standard Base64 with padding (OpenSSL's EVP_EncodeBlock).
std::string base64_text(std::span<const std::uint8_t> bytes);

// Text in double quotes for the text dump: printable ASCII and well-formed
// UTF-8 beyond ASCII as they are; `"` and `\` escaped with a backslash; \n, \r
// and \t; every other byte as \xNN.
std::string quoted_text(std::string_view text);

// The kind of value a record holds, as the content forms name it: "u8" ..
// "i64", "string" or "blob".
std::string type_word(const Record& record);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kelp
