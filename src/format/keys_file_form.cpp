/*
 * Recognises a keys file by its size, then by the CRC of its key bytes, then by its 0xFF fill.
 * Each test returns false at once, so the CRC is only computed for a block of the right size.
 */
#include <algorithm>

#include "format/crc32.hpp"
#include "format/keys_file_form.hpp"
#include "format/little_endian.hpp"
#include "kelp/format.hpp"

namespace kelp {

bool has_keys_file_form(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != KEYS_FILE_SIZE) return false;
  if (get_u32(bytes, KEYS_FILE_CRC_OFFSET) != crc32(bytes.first(KEYS_FILE_KEY_SIZE))) return false;
  const auto fill = bytes.subspan(KEYS_FILE_FILL_OFFSET);
  return std::all_of(fill.begin(), fill.end(), [](std::uint8_t byte) { return byte == 0xFF; });
}

}  // namespace kelp
