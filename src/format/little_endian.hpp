// Little-endian access to the fixed-width fields of pages, entries and keys files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelp {

// The value is stored low byte first: 0x1234 becomes 34 12. Every accessor here indexes without a
// bounds check, so offset plus the field's width must lie within the span.
inline void put_u16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<std::uint8_t>(value);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t value) {
  // For example, 0x12345678 is written as 78 56 34 12.
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void put_u64(std::span<std::uint8_t> out, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t get_u16(std::span<const std::uint8_t> in, std::size_t offset) {
  // Both bytes are promoted to int before the shift, so the high byte cannot be lost.
  return static_cast<std::uint16_t>(in[offset] | (in[offset + 1] << 8));
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> in, std::size_t offset) {
  std::uint32_t value = 0;
  // Each byte is widened to 32 bits before its shift. Without that, a byte of 0x80 or more shifted
  // by 24 would land in an int's sign bit.
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{in[offset + i]} << (8 * i);
  return value;
}

inline std::uint64_t get_u64(std::span<const std::uint8_t> in, std::size_t offset) {
  std::uint64_t value = 0;
  // Each byte is widened to 64 bits first, because shifts of 32 and more are only defined on the
  // 64-bit type.
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{in[offset + i]} << (8 * i);
  return value;
}

}  // namespace kelp
