#include "key_lines.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kelp {

namespace {

constexpr std::size_t FIRST_SIZE = 16;

std::array<char, 16> padded(std::string_view key) {
  std::array<char, 16> bytes{};
  std::memcpy(bytes.data(), key.data(), std::min(key.size(), bytes.size()));
  return bytes;
}

std::size_t hash_of(const std::array<char, 16>& key) {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::memcpy(&low, key.data(), 8);
  std::memcpy(&high, key.data() + 8, 8);
  // Keys share their first bytes ("key1", "key2"): every bit must reach the
  // low bits the table uses, as the MurmurHash3 finaliser does.
  std::uint64_t h = low ^ (high * 0x9E3779B97F4A7C15);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCD;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

}  // namespace

KeyLines::KeyLines() : slots_(FIRST_SIZE) {}

std::optional<KeyLines::FirstUse> KeyLines::insert(std::string_view key, FirstUse use) {
  const std::array<char, 16> bytes = padded(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash_of(bytes) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.use.line == 0) {
      slot = {bytes, use};
      if (++used_ * 2 > slots_.size()) grow();
      return std::nullopt;
    }
    if (slot.key == bytes) return slot.use;
  }
}

void KeyLines::clear() {
  // The next namespace is likely about as large as this one: its table stays,
  // unless it is much larger than this one needed (memory given back and
  // taken again costs page faults; clearing a table too large costs time).
  const std::size_t needed = std::max(FIRST_SIZE, std::bit_ceil(2 * used_ + 1));
  if (slots_.size() > 4 * needed) {
    std::vector<Slot>(needed).swap(slots_);
  } else {
    std::fill(slots_.begin(), slots_.end(), Slot{});
  }
  used_ = 0;
}

void KeyLines::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.use.line == 0) continue;
    std::size_t i = hash_of(slot.key) & mask;
    while (slots_[i].use.line != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace kelp
