/*
 * Implements the byte helpers for tests: hex conversion in both directions, repetition,
 * concatenation, views of a page's 32-byte slots and entries, and a repeatable byte pattern.
 */
#include "image_bytes.hpp"

#include <cstdio>
#include <stdexcept>

namespace kelp::test {

Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Holds the first nibble of a pair until the second arrives; -1 when no nibble is pending.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ' || c == '\n') {
      continue;
    } else {
      throw std::invalid_argument("bad hex in test data");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A leftover single nibble is an error rather than being dropped.
  if (high >= 0) throw std::invalid_argument("odd hex in test data");
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two hex digits plus the terminator fit in four bytes.
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i > 0) out += ' ';
    out += buf;
  }
  return out;
}

Bytes repeat(std::uint8_t byte, std::size_t count) {
  return Bytes(count, byte);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::span<const std::uint8_t> slot(std::span<const std::uint8_t> image, std::size_t page,
                                   std::size_t slot) {
  return image.subspan(page * 4096 + slot * 32, 32);
}

std::span<const std::uint8_t> entry(std::span<const std::uint8_t> image, std::size_t page,
                                    std::size_t n) {
  // Entries start at slot 2, after the header slot and the bitmap slot, so entry n begins at
  // page*4096 + 64 + 32*n.
  return slot(image, page, n + 2);
}

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // i >> 12 adds one for every 4096 bytes, so the same offset on two pages gets different bytes
    // even though i*131 repeats every 256.
    bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 12)) & 0xFF);
  }
  return bytes;
}

}  // namespace kelp::test
