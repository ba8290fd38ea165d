#include "reader/value_text.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace kelp {

std::string base64_text(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length; encode in pieces that are a
  // multiple of 3 bytes, so the pieces join without padding between them.
  constexpr std::size_t PIECE = 3 << 20;
  // The text is encoded straight into its place; EVP_EncodeBlock adds a
  // terminating zero byte, for which the string keeps room until the end.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t filled = 0;
  for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
    const std::size_t size = std::min(PIECE, bytes.size() - at);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + filled),
                                        bytes.data() + at, static_cast<int>(size));
    filled += static_cast<std::size_t>(written);
  }
  text.resize(filled);
  return text;
}

std::string quoted_text(std::string_view text) {
  return '"' + escaped(text, Escapes::string_literal) + '"';
}

std::string type_word(const Record& record) {
  if (record.type == ItemType::SZ) return "string";
  if (record.is_blob()) return "blob";
  std::string name = type_name(static_cast<std::uint8_t>(record.type));
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

}  // namespace kelp
