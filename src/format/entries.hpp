// Counting entries and reading their states in the bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kelp/format.hpp"

namespace kelp {

// Entries needed for `size` value bytes: ceil(size / 32).
constexpr std::size_t data_entries_for(std::size_t size) {
  return (size + SINGLE_ENTRY_SIZE - 1) / SINGLE_ENTRY_SIZE;
}

// The bitmap pair of entry `entry`: ENTRY_EMPTY, ENTRY_WRITTEN, ENTRY_ERASED or 1.
constexpr std::uint8_t entry_state(std::span<const std::uint8_t> bitmap, std::size_t entry) {
  return static_cast<std::uint8_t>(bitmap[entry / 4] >> (2 * (entry % 4)) & 3);
}

}  // namespace kelp
