/*
 * Computes the CRC-32 values the page format stores, with zlib doing the arithmetic.
 */
#include "kelp/page_format.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace kelp {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  // Seeding zlib with 0xFFFFFFFF instead of its usual 0 gives a different result from a plain zlib
  // crc32 of the same bytes.
  uLong crc = 0xFFFFFFFFUL;
  // zlib takes lengths as uInt; feed very large inputs in pieces.
  constexpr std::size_t max_piece = std::numeric_limits<uInt>::max();
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), max_piece);
    crc = ::crc32(crc, bytes.data(), static_cast<uInt>(piece));
    bytes = bytes.subspan(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t entry_crc(std::span<const std::uint8_t> entry) {
  // Bytes 4..7 hold the CRC itself and are skipped, so storing the result does not change what it
  // covers.
  std::array<std::uint8_t, 28> covered{};
  std::copy_n(entry.begin(), 4, covered.begin());
  std::copy_n(entry.begin() + 8, 24, covered.begin() + 4);
  return crc32(covered);
}

}  // namespace kelp
