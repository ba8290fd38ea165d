/*
 * Turns one Intel HEX line into a Record. The checks run in order: the line's shape comes first,
 * then the type, the checksum and the type's byte count. Each failure throws IntelHexError with a
 * 1-based column; the colon is column 1, so byte n's digits begin at column 2 + 2n.
 */
#include "hex/hex_record.hpp"

#include "hex/hex_digits.hpp"
#include "kelp/intel_hex.hpp"
#include "text/hex.hpp"

namespace kelp::hex {

namespace {

// ":", byte count, two address bytes, type, checksum.
constexpr std::size_t SHORTEST_RECORD = 1 + 2 * 5;
// Columns 2 and 3 hold the byte count's digits. A type's wrong size is reported here.
constexpr std::size_t COUNT_COLUMN = 2;
// Columns 8 and 9 hold the type's digits, after two for the count and four for the address.
constexpr std::size_t TYPE_COLUMN = 8;
constexpr std::size_t DATA_COLUMN = 10;

std::string shown_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Printable ASCII is quoted in backticks; anything else is shown by its byte value, so control
  // bytes never reach a message.
  if (byte >= 0x20 && byte < 0x7F) return std::string("`") + c + "`";
  std::string text = "byte 0x";
  append_hex_byte(text, byte, HexCase::upper);
  return text;
}

// The first character of the line that is not a hexadecimal digit, after
// the colon; 0 when there is none.
std::size_t first_bad_digit(std::string_view line) {
  // Index 0 is the colon and is never tested, which frees 0 to mean that no character is bad.
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (digit_value(line[i]) < 0) return i;
  }
  return 0;
}

std::uint8_t byte_at(std::string_view line, std::size_t index) {
  // Index 0 is the byte count, 1 and 2 the address, 3 the type and 4 onward the data. For example,
  // ":10..." gives byte_at(line, 0) == 0x10. Callers must run check_form first so that neither
  // digit is -1.
  const std::size_t at = 1 + 2 * index;
  return static_cast<std::uint8_t>(digit_value(line[at]) << 4 | digit_value(line[at + 1]));
}

void check_form(std::string_view line, std::uint64_t line_number) {
  // The line must not be empty; end_line passes only non-empty lines.
  if (line.front() != ':') {
    throw IntelHexError("a record starts with `:`, not " + shown_character(line.front()),
                        line_number, 1);
  }
  if (const std::size_t bad = first_bad_digit(line); bad != 0) {
    throw IntelHexError(shown_character(line[bad]) + " is not a hexadecimal digit", line_number,
                        bad + 1);
  }
  // The length is checked after the digits, so a short line with a bad character reports that
  // character. It is checked before byte_at(0), which reads characters 1 and 2.
  if (line.size() < SHORTEST_RECORD) {
    throw IntelHexError(
        "a record has at least 11 characters, this one " + std::to_string(line.size()), line_number,
        line.size() + 1);
  }
  const std::size_t count = byte_at(line, 0);
  // A count of 0x10 needs 11 + 32 = 43 characters.
  const std::size_t expected = SHORTEST_RECORD + 2 * count;
  if (line.size() != expected) {
    throw IntelHexError("the record has " + std::to_string(line.size()) +
                            " characters where its byte count, " + std::to_string(count) +
                            ", needs " + std::to_string(expected),
                        line_number, std::min(line.size(), expected) + 1);
  }
}

void check_type_size(const Record& record, std::uint64_t line_number) {
  std::size_t needed = 0;
  const char* name = "";
  switch (record.type) {
    case RecordType::data:
      // A data record may hold any count from 0 to 255.
      return;
    case RecordType::end_of_file:
      name = "an end-of-file record";
      needed = 0;
      break;
    case RecordType::extended_segment_address:
      name = "an extended segment address record";
      needed = 2;
      break;
    case RecordType::extended_linear_address:
      name = "an extended linear address record";
      needed = 2;
      break;
    case RecordType::start_segment_address:
      name = "a start segment address record";
      needed = 4;
      break;
    case RecordType::start_linear_address:
      name = "a start linear address record";
      needed = 4;
      break;
  }
  if (record.size != needed) {
    throw IntelHexError(std::string(name) + " holds " + std::to_string(needed) + " bytes, not " +
                            std::to_string(record.size),
                        line_number, COUNT_COLUMN);
  }
}

}  // namespace

Record parse_record(std::string_view line, std::uint64_t line_number) {
  check_form(line, line_number);
  Record record;
  record.size = byte_at(line, 0);
  record.offset = static_cast<std::uint16_t>(byte_at(line, 1) << 8 | byte_at(line, 2));
  const std::uint8_t type = byte_at(line, 3);
  // The types are numbered 0 to 5 without gaps, so any byte above start_linear_address is unknown.
  // It is rejected before the cast to RecordType.
  if (type > static_cast<std::uint8_t>(RecordType::start_linear_address)) {
    std::string text = "record type 0x";
    append_hex_byte(text, type, HexCase::upper);
    throw IntelHexError(text + " is none of Intel HEX's, 00 to 05", line_number, TYPE_COLUMN);
  }
  record.type = static_cast<RecordType>(type);
  unsigned sum = 0;
  // The sum covers the count, both address bytes, the type and the data.
  for (std::size_t i = 0; i < 4u + record.size; ++i) sum += byte_at(line, i);
  for (std::size_t i = 0; i < record.size; ++i) record.bytes[i] = byte_at(line, 4 + i);
  const std::uint8_t checksum = byte_at(line, 4u + record.size);
  // This is the two's complement of the sum's low byte, so the record's bytes plus the checksum
  // total 0 mod 256. For ":00000001FF" the sum is 1 and the expected value is 0x100 - 1 = 0xFF. A
  // sum of 0 gives 0x100, which the cast turns into 0.
  const auto expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  if (checksum != expected) {
    std::string text = "checksum 0x";
    append_hex_byte(text, checksum, HexCase::upper);
    text += " where the record's bytes give 0x";
    append_hex_byte(text, expected, HexCase::upper);
    // The checksum's digits follow the data. With two data bytes they are at columns 10..13, so
    // the checksum is at column 14.
    throw IntelHexError(text, line_number, DATA_COLUMN + std::size_t{2} * record.size);
  }
  // The checksum is checked first, so a damaged record reports its checksum rather than a wrong
  // size.
  check_type_size(record, line_number);
  return record;
}

}  // namespace kelp::hex
