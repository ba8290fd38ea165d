/*
 * Computes the format's CRC-32 over any span through zlib, and over the fixed regions of a page
 * header and of an entry. An empty span returns the starting 0xFFFFFFFF unchanged, since the loop
 * never runs. Each zlib call takes the previous value as its start, so the pieces chain into the
 * CRC of the whole span.
 */
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "format/crc32.hpp"
#include "kelp/format.hpp"

namespace kelp {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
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

std::uint32_t header_crc(std::span<const std::uint8_t> header) {
  // The header must hold at least HEADER_CRC_END bytes, since subspan does not check its range.
  return crc32(header.subspan(HEADER_CRC_BEGIN, HEADER_CRC_END - HEADER_CRC_BEGIN));
}

std::uint32_t entry_crc(std::span<const std::uint8_t> entry) {
  constexpr std::size_t tail = SINGLE_ENTRY_SIZE - ENTRY_CRC_TAIL_BEGIN;
  // The head and tail are copied side by side so that one CRC covers them and skips the bytes
  // between. The entry needs SINGLE_ENTRY_SIZE bytes, because copy_n reads without checking.
  std::array<std::uint8_t, ENTRY_CRC_HEAD_END + tail> covered{};
  std::copy_n(entry.begin(), ENTRY_CRC_HEAD_END, covered.begin());
  std::copy_n(entry.begin() + ENTRY_CRC_TAIL_BEGIN, tail, covered.begin() + ENTRY_CRC_HEAD_END);
  return crc32(covered);
}

}  // namespace kelp
