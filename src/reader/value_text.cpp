#include "reader/value_text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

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
  std::string out = "\"";
  while (!text.empty()) {
    const auto decoded = utf8::decode(text);
    const char c = text.front();
    if (decoded && decoded->length > 1 && decoded->code_point > 0x9F) {
      out.append(text.substr(0, decoded->length));
      text.remove_prefix(decoded->length);
      continue;
    }
    text.remove_prefix(1);
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out + '"';
}

std::string type_word(const Record& record) {
  if (record.type == ItemType::SZ) return "string";
  if (record.is_blob()) return "blob";
  std::string name = type_name(static_cast<std::uint8_t>(record.type));
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

}  // namespace kelp
