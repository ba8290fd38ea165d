// fuzz_call_interface: the first input byte chooses the build settings; the
// rest decodes into rows as the call interface takes them, each a datatype,
// key, encoding and value selector followed by the bytes the selector asks
// for. The rows go to the builder through the same row dispatch as
// write_entry's. Besides a sound image, every value a row stored must read
// back equal to what the row meant: the integer its text spells, the bytes
// its hexadecimal or Base64 text encodes, its text or bytes as they are.
#include <algorithm>
#include <array>
#include <memory>
#include <tuple>
#include <variant>

#include "build_outcome.hpp"
#include "csv/row.hpp"
#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"
#include "properties.hpp"
#include "value_files.hpp"

namespace kelp::fuzz {

namespace {

constexpr std::array<const char*, 12> ENCODINGS{
    "u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "string", "binary", "hex2bin", "base64"};
constexpr std::array<const char*, 5> DATATYPES{"data", "namespace", "file", "FILE", ""};
constexpr std::size_t MAX_LITERAL = 2048;
constexpr std::size_t MAX_PATTERN = 9000;  // beyond two pages: multi-chunk blobs

// What a value's text stands for, where the fuzzer made it from something known.
struct Meaning {
  enum class Form { literal, number, hex, base64 } form = Form::literal;
  std::string bytes;  // the bytes a hexadecimal or Base64 text encodes
  bool negative = false;
  std::uint64_t magnitude = 0;  // the number a decimal text spells
};

struct FuzzRow {
  std::optional<std::string> key, datatype, encoding;
  std::optional<std::string> value;
  bool value_is_text = true;
  Meaning meaning;
};

std::optional<std::string> read_key(InputBytes& in) {
  const std::size_t length = in.byte() % 19;  // up to 17 bytes: 15 fit, 16 and 17 do not
  if (length == 18) return std::nullopt;
  return in.text(length);
}

std::optional<std::string> read_encoding(InputBytes& in) {
  const std::uint8_t selector = in.byte() % 16;
  if (selector < ENCODINGS.size()) return ENCODINGS[selector];
  switch (selector) {
    case 12: {
      std::string upper = ENCODINGS[in.byte() % ENCODINGS.size()];
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      return upper;
    }
    case 13:
      return "blob";
    case 14:
      return std::nullopt;
    default:
      return in.text(in.byte() % 12);
  }
}

std::string pattern(std::size_t size, std::uint8_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * (seed | 1) + seed);
  return bytes;
}

// A decimal integer around the type limits, with sign, underscores and blanks.
std::string number_text(InputBytes& in, std::uint64_t magnitude, bool& negative) {
  const std::uint8_t style = in.byte();
  negative = (style & 3) == 1;
  const std::string digits = std::to_string(magnitude);
  std::string text;
  if ((style & 8) != 0) text += ' ';
  if ((style & 3) == 1) text += '-';
  if ((style & 3) == 2) text += '+';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 1 && (style & 4) != 0) text += '_';
    text += digits[i];
  }
  if ((style & 8) != 0) text += ' ';
  return text;
}

std::string hex_text(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += digits[static_cast<std::uint8_t>(c) >> 4];
    text += digits[static_cast<std::uint8_t>(c) & 15];
  }
  return text;
}

std::string base64_text(const std::string& bytes, bool padded) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n) {
        text += ALPHABET[group >> (18 - 6 * k) & 63];
      } else if (padded) {
        text += '=';
      }
    }
  }
  return text;
}

// `free_entries`: entries left in the builder's current page, so that values
// can be sized to end right at the edges of the page.
void read_value(InputBytes& in, FuzzRow& row, std::size_t free_entries) {
  const std::uint8_t selector = in.byte() % 8;
  const std::uint8_t detail = in.byte();
  switch (selector) {
    case 0:
      return;
    case 1:
    case 2:
      row.value = in.text(in.u16() % MAX_LITERAL);
      row.value_is_text = selector == 1;
      return;
    case 3: {
      const std::uint64_t magnitude = in.u64() >> (in.byte() % 64);
      row.value = number_text(in, magnitude, row.meaning.negative);
      row.meaning.form = Meaning::Form::number;
      row.meaning.magnitude = magnitude;
      return;
    }
    case 4:
      row.value = pattern(in.u16() % MAX_PATTERN, detail);
      row.value_is_text = (detail & 1) != 0;
      return;
    case 5:
      row.meaning.bytes = pattern(in.u16() % (MAX_PATTERN / 2), detail);
      row.meaning.form = Meaning::Form::hex;
      row.value = hex_text(row.meaning.bytes, (detail & 1) != 0);
      if ((detail & 2) != 0) row.value->push_back('A');  // odd length
      return;
    case 6:
      row.meaning.bytes = pattern(in.u16() % (MAX_PATTERN / 2), detail);
      row.meaning.form = Meaning::Form::base64;
      row.value = base64_text(row.meaning.bytes, (detail & 1) != 0);
      return;
    default: {
      // The room after a header entry, give or take up to four entries.
      const auto room = static_cast<std::int64_t>(free_entries) * 32 - 32;
      const auto size = std::max<std::int64_t>(0, room + static_cast<std::int8_t>(in.byte()));
      row.value = pattern(static_cast<std::size_t>(size), detail);
      row.value_is_text = (detail & 1) != 0;
      return;
    }
  }
}

FuzzRow read_row(InputBytes& in, std::size_t free_entries) {
  FuzzRow row;
  const std::uint8_t datatype = in.byte() % (DATATYPES.size() + 1);
  if (datatype < DATATYPES.size()) row.datatype = DATATYPES[datatype];
  row.key = read_key(in);
  row.encoding = read_encoding(in);
  read_value(in, row, free_entries);
  return row;
}

// Only the fixed value files are ever read.
void write_fuzz_row(ImageBuilder& builder, const FuzzRow& row) {
  Row fields{row.key, row.datatype, row.encoding, std::nullopt};
  if (row.value) {
    const std::string_view data = *row.value;
    fields.value =
        row.value_is_text
            ? ValueView::text(data)
            : ValueView::bytes({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  }
  write_row(builder, fields, read_fixed_value_file);
}

// A value stored by a row, as the reader gives it back: an integer or bytes.
using Stored = std::variant<std::uint64_t, std::int64_t, std::vector<std::uint8_t>>;

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// The width in bits of an integer encoding ("u16": 16), or 0 for the others.
unsigned integer_bits(const std::string& encoding) {
  if (encoding.size() < 2 || (encoding[0] != 'u' && encoding[0] != 'i')) return 0;
  if (encoding[1] < '0' || encoding[1] > '9') return 0;
  return static_cast<unsigned>(std::stoul(encoding.substr(1)));
}

// True when a decimal text spells a number outside its encoding's range: the
// row must have been refused.
bool out_of_range(const FuzzRow& row) {
  const unsigned bits = integer_bits(lower_case(*row.encoding));
  const Meaning& meaning = row.meaning;
  if (bits == 0 || meaning.form != Meaning::Form::number) return false;
  if ((*row.encoding)[0] == 'u' || (*row.encoding)[0] == 'U') {
    const std::uint64_t max = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    return (meaning.negative && meaning.magnitude != 0) || meaning.magnitude > max;
  }
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);
  return meaning.negative ? meaning.magnitude > limit : meaning.magnitude >= limit;
}

// What the row must have stored, when the fuzzer knows it: none for rows
// whose text it did not make (literal integers, file rows).
std::optional<Stored> expected_value(const FuzzRow& row) {
  const std::string encoding = lower_case(*row.encoding);
  const std::string& text = *row.value;
  const auto bytes = [](std::string_view from) {
    return std::vector<std::uint8_t>(from.begin(), from.end());
  };
  if (encoding == "binary") return bytes(text);
  if (encoding == "string") return bytes(std::string(text) + '\0');
  const Meaning& meaning = row.meaning;
  if (encoding == "hex2bin" && meaning.form == Meaning::Form::hex) return bytes(meaning.bytes);
  if (encoding == "base64" && meaning.form == Meaning::Form::base64) return bytes(meaning.bytes);
  if (meaning.form != Meaning::Form::number || integer_bits(encoding) == 0) return std::nullopt;
  if (encoding[0] == 'u') return Stored(meaning.magnitude);
  return Stored(
      static_cast<std::int64_t>(meaning.negative ? 0 - meaning.magnitude : meaning.magnitude));
}

// One row that was stored, in row order: a namespace declaration stores its
// index under its name.
struct StoredRow {
  std::string key;
  std::optional<Stored> value;
  std::size_t row_number;
};

// What the image holds, item by item in write order: declarations and values
// alike, since a u8 value in namespace 0 reads like a declaration.
std::vector<std::pair<std::string, Stored>> read_back(const Bytes& image) {
  const Content content = read_content(image);
  std::vector<std::pair<std::string, Stored>> stored;
  const auto value_of = [&](const Record& record) -> Stored {
    const RecordValue value = content.value(record);
    if (const auto* number = std::get_if<std::uint64_t>(&value)) return *number;
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    const auto bytes = std::get<std::span<const std::uint8_t>>(value);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  };
  // Declarations go before the records written after them.
  auto declaration = content.namespaces().begin();
  const auto declare_up_to = [&](std::size_t records) {
    for (; declaration != content.namespaces().end() && declaration->records_before <= records;
         ++declaration) {
      stored.emplace_back(declaration->name.str(), std::uint64_t{declaration->index});
    }
  };
  for (std::size_t i = 0; i < content.records().size(); ++i) {
    declare_up_to(i);
    stored.emplace_back(content.records()[i].key.str(), value_of(content.records()[i]));
  }
  declare_up_to(content.records().size());
  return stored;
}

// Every row that was stored reads back, in order, under its key and as its value.
void expect_values_read_back(const Bytes& image, const std::vector<StoredRow>& rows) {
  const auto items = read_back(image);
  if (items.size() != rows.size()) {
    property_failed("the image holds " + std::to_string(items.size()) + " items for " +
                    std::to_string(rows.size()) + " stored rows");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [key, value] = items[i];
    if (key != rows[i].key) {
      property_failed("row " + std::to_string(rows[i].row_number) + " reads back under key `" +
                      key + "`");
    }
    if (rows[i].value && value != *rows[i].value) {
      property_failed("row " + std::to_string(rows[i].row_number) + " (key `" + rows[i].key +
                      "`) reads back another value");
    }
  }
}

}  // namespace

void run_call_interface(std::span<const std::uint8_t> input) {
  InputBytes in(input);
  // Partitions of 2 to 5 pages; the call interface takes a budget of one page.
  const BuildSettings settings = read_settings(in, 1);
  Bytes plain, encrypted;
  MemorySink plain_sink(plain), encrypted_sink(encrypted);
  ImageBuilder plain_builder(plain_sink, settings.options(false));
  std::optional<ImageBuilder> encrypted_builder;
  if (settings.encrypt) encrypted_builder.emplace(encrypted_sink, settings.options(true));

  // A failed row leaves the image sound, except when the budget ran out: a
  // blob may then have lost its index entry, and a namespace its entry.
  bool budget_used_up = false;
  std::uint64_t namespaces = 0;
  std::vector<StoredRow> stored;
  std::size_t row_number = 0;
  while (!in.empty() && !budget_used_up) {
    const FuzzRow row = read_row(in, MAX_ENTRIES - plain_builder.page_fill().back());
    ++row_number;
    const Outcome outcome = attempt([&] { write_fuzz_row(plain_builder, row); });
    if (!outcome && row.datatype == "namespace") {
      stored.push_back({*row.key, Stored(++namespaces), row_number});
    } else if (!outcome) {
      const bool file_row = row.datatype == "file";
      if (!file_row && out_of_range(row)) {
        property_failed("row " + std::to_string(row_number) + " stored " +
                        (row.meaning.negative ? "-" : "") + std::to_string(row.meaning.magnitude) +
                        " as " + *row.encoding);
      }
      stored.push_back({*row.key, file_row ? std::nullopt : expected_value(row), row_number});
    }
    if (encrypted_builder) {
      const Outcome encrypted_outcome = attempt([&] { write_fuzz_row(*encrypted_builder, row); });
      expect_same_outcome(outcome, encrypted_outcome, "row " + std::to_string(row_number));
    }
    budget_used_up = is_insufficient_size(outcome);
  }

  plain_builder.finish();
  if (budget_used_up) {
    if (plain.size() != settings.partition_size) property_failed("image of wrong length");
  } else {
    expect_sound(plain, settings);
    expect_values_read_back(plain, stored);
  }
  if (!encrypted_builder) return;
  encrypted_builder->finish();
  expect_decrypts_to(std::move(encrypted), plain);
}

}  // namespace kelp::fuzz
