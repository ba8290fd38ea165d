// One line of Intel HEX text as a record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelp::hex {

enum class RecordType : std::uint8_t {
  data = 0x00,
  end_of_file = 0x01,
  extended_segment_address = 0x02,
  start_segment_address = 0x03,
  extended_linear_address = 0x04,
  start_linear_address = 0x05,
};

struct Record {
  RecordType type = RecordType::data;
  std::uint16_t offset = 0;  // the record's 16-bit address field
  std::uint8_t size = 0;
  std::array<std::uint8_t, 255> bytes{};

  std::span<const std::uint8_t> data() const { return {bytes.data(), size}; }
  // A 16-bit value of an address record, high byte first.
  std::uint16_t value16() const { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }
};

// Parses a line without its line end. Throws IntelHexError at the line and
// the column of the first fault: the colon, a character that is not a
// hexadecimal digit, a length that does not fit the byte count, an unknown
// type, a type's wrong byte count, the checksum.
Record parse_record(std::string_view line, std::uint64_t line_number);

}  // namespace kelp::hex
