#include "value_conversion.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include "kelp/errors.hpp"
#include "text/text.hpp"

namespace kelp {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool has_non_ascii(std::string_view data) {
  for (char c : data) {
    if (static_cast<unsigned char>(c) > 0x7F) return true;
  }
  return false;
}

[[noreturn]] void refuse(std::string_view what, std::string_view key, std::string_view value) {
  throw std::invalid_argument("" + std::string(what) + " " + quoted(value) + " of key " +
                              quoted(key));
}

// Trimmed value: Unicode white space for text, ASCII white space for bytes.
std::string_view trimmed(const ValueView& value) {
  return value.is_text() ? trim_white_space(value.data()) : trim_ascii_space(value.data());
}

// Value of each hexadecimal digit; 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> HEX_VALUES = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::uint8_t>(10 + i);
    table['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return table;
}();

// Decodes pairs of digits into `out`; false at the first character that is not one.
bool decode_hex_pairs(std::string_view text, std::vector<std::uint8_t>& out) {
  out.resize(text.size() / 2);
  std::uint8_t* dest = out.data();
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const std::uint8_t high = HEX_VALUES[static_cast<unsigned char>(text[i])];
    const std::uint8_t low = HEX_VALUES[static_cast<unsigned char>(text[i + 1])];
    if ((high | low) & 0xF0) return false;
    *dest++ = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

constexpr std::uint8_t NOT_BASE64 = 0xFF;
constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each character of the Base64 alphabet; NOT_BASE64 for every other byte.
constexpr std::array<std::uint8_t, 256> make_base64_values() {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_BASE64);
  for (std::size_t i = 0; i + 1 < sizeof BASE64_ALPHABET; ++i) {
    table[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> BASE64_VALUES = make_base64_values();

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Appends the characters of `text` other than ASCII white space.
void note_skipped(std::string_view text, std::string& skipped) {
  for (const char c : text) {
    if (!is_ascii_space(c)) skipped += c;
  }
}

}  // namespace

DecimalInteger parse_decimal(std::string_view key, const ValueView& value) {
  if (!value.is_text() && has_non_ascii(value.data())) {
    refuse("non-ASCII bytes in integer value", key, value.data());
  }
  const std::string_view text = trimmed(value);
  DecimalInteger result;
  result.text = text;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) result.negative = text[i++] == '-';
  const std::size_t first_digit = i;
  constexpr std::uint64_t max_before_digit = ~std::uint64_t{0} / 10;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' && i > first_digit && i + 1 < text.size() && is_digit(text[i - 1]) &&
        is_digit(text[i + 1])) {
      continue;
    }
    if (!is_digit(c)) refuse("invalid decimal integer", key, text);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result.magnitude > max_before_digit || result.magnitude * 10 > ~std::uint64_t{0} - digit) {
      result.beyond_64_bits = true;
    } else if (!result.beyond_64_bits) {
      result.magnitude = result.magnitude * 10 + digit;
    }
  }
  if (i == first_digit) refuse("invalid decimal integer", key, text);
  return result;
}

void decode_hex2bin(std::string_view key, const ValueView& value, std::vector<std::uint8_t>& out) {
  if (!value.is_text() && has_non_ascii(value.data())) {
    refuse("non-ASCII bytes in hex2bin value", key, value.data());
  }
  const std::string_view text = trimmed(value);
  if (text.size() % 2 == 0 && decode_hex_pairs(text, out)) return;
  // Only a failed decode needs the length in characters: an odd one is the row's fault.
  const std::size_t length = value.is_text() ? count_code_points(text) : text.size();
  if (length % 2 != 0) {
    throw InputError(std::string(key) + ": Invalid data length. Should be multiple of 2.",
                     {.key = std::string(key)});
  }
  refuse("non-hexadecimal character in hex2bin value", key, text);
}

void decode_base64(std::string_view key, const ValueView& value, std::vector<std::uint8_t>& out,
                   std::string* skipped) {
  const std::string_view data = value.data();
  if (value.is_text() && has_non_ascii(data)) {
    refuse("non-ASCII character in base64 value", key, data);
  }
  out.resize(data.size() / 4 * 3 + 3);
  std::uint8_t* dest = out.data();
  unsigned quad_pos = 0;
  unsigned pads = 0;
  unsigned leftchar = 0;
  std::size_t data_chars = 0;
  bool padded_end = false;
  std::size_t pending_pads = 0;  // "=" counted as padding that has not ended the data yet
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Whole quads of alphabet characters, the common case, three bytes at a time.
    while (quad_pos == 0 && i + 4 <= data.size()) {
      const auto at = [&](std::size_t k) {
        return BASE64_VALUES[static_cast<unsigned char>(data[i + k])];
      };
      const unsigned a = at(0), b = at(1), c = at(2), d = at(3);
      if ((a | b | c | d) & 0xC0) break;
      *dest++ = static_cast<std::uint8_t>(a << 2 | b >> 4);
      *dest++ = static_cast<std::uint8_t>((b & 0x0F) << 4 | c >> 2);
      *dest++ = static_cast<std::uint8_t>((c & 0x03) << 6 | d);
      data_chars += 4;
      i += 4;
    }
    if (i >= data.size()) break;
    const char ch = data[i];
    if (ch == '=') {
      // Padding ends the data once it completes a quad of two or three characters.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) {
        padded_end = true;
        if (skipped != nullptr) note_skipped(data.substr(i + 1), *skipped);
        break;
      }
      // Counted padding that data follows after all was skipped too.
      if (quad_pos < 2) {
        if (skipped != nullptr) skipped->push_back('=');
      } else {
        ++pending_pads;
      }
      continue;
    }
    const unsigned bits = BASE64_VALUES[static_cast<unsigned char>(ch)];
    if (bits == NOT_BASE64) {
      if (skipped != nullptr) note_skipped(data.substr(i, 1), *skipped);
      continue;
    }
    if (skipped != nullptr) skipped->append(pending_pads, '=');
    pending_pads = 0;
    ++data_chars;
    switch (quad_pos) {
      case 0:
        leftchar = bits;
        break;
      case 1:
        *dest++ = static_cast<std::uint8_t>(leftchar << 2 | bits >> 4);
        leftchar = bits & 0x0F;
        break;
      case 2:
        *dest++ = static_cast<std::uint8_t>(leftchar << 4 | bits >> 2);
        leftchar = bits & 0x03;
        break;
      default:
        *dest++ = static_cast<std::uint8_t>(leftchar << 6 | bits);
        leftchar = 0;
        break;
    }
    quad_pos = (quad_pos + 1) % 4;
  }
  out.resize(static_cast<std::size_t>(dest - out.data()));
  if (padded_end) return;
  if (quad_pos == 1) {
    throw std::invalid_argument("invalid base64 value of key " + quoted(key) + ": " +
                                std::to_string(data_chars) +
                                " data characters, one more than a multiple of 4");
  }
  if (quad_pos != 0) {
    throw std::invalid_argument("invalid base64 value of key " + quoted(key) +
                                ": incorrect padding");
  }
}

std::string skipped_base64(const ValueView& value) {
  const std::string_view data = value.data();
  std::size_t data_chars = 0;
  std::size_t first = 0;  // the first character that is neither data nor white space
  // Runs of eight alphabet characters, the common case, at once.
  constexpr std::size_t RUN = 8;
  for (; first + RUN <= data.size(); first += RUN) {
    unsigned bits = 0;
    for (std::size_t k = 0; k < RUN; ++k)
      bits |= BASE64_VALUES[static_cast<unsigned char>(data[first + k])];
    if ((bits & 0xC0) != 0) break;
    data_chars += RUN;
  }
  for (; first < data.size(); ++first) {
    const char c = data[first];
    if (BASE64_VALUES[static_cast<unsigned char>(c)] != NOT_BASE64) {
      ++data_chars;
    } else if (!is_ascii_space(c)) {
      break;
    }
  }
  if (first == data.size()) return {};
  // Decoding stands there as after data_chars % 4 data characters: only the
  // rest is decoded again, behind as many stand-ins.
  std::string rest(data_chars % 4, 'A');
  rest.append(data.substr(first));
  const ValueView tail =
      value.is_text()
          ? ValueView::text(rest)
          : ValueView::bytes({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()});
  std::string skipped;
  std::vector<std::uint8_t> ignored;
  try {
    decode_base64({}, tail, ignored, &skipped);
  } catch (const std::invalid_argument&) {
    // A value that does not decode is refused by its write; what was skipped stands.
  }
  return skipped;
}

void encode_string(std::string_view key, const ValueView& value, std::vector<std::uint8_t>& out) {
  const std::string_view data = value.data();
  if (!value.is_text() && !is_valid_utf8(data)) {
    throw std::invalid_argument("string value of key " + quoted(key) + " is not valid UTF-8");
  }
  out.assign(data.begin(), data.end());
  out.push_back(0);
}

}  // namespace kelp
