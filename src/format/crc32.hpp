// The checksums of the format.
#pragma once

#include <cstdint>
#include <span>

namespace kelp {

// The format's CRC-32: reflected polynomial 0xEDB88320, register started at
// 0, result XORed with 0xFFFFFFFF; zlib's crc32 called with 0xFFFFFFFF. It is
// 0xD202D277 for "123456789", where the common CRC-32 gives 0xCBF43926.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The CRC of a page header: bytes 4..27.
std::uint32_t header_crc(std::span<const std::uint8_t> header);

// The CRC of an entry: bytes 0..3 followed by bytes 8..31.
std::uint32_t entry_crc(std::span<const std::uint8_t> entry);

}  // namespace kelp
