// A hash table of 32-bit ids whose keys live elsewhere (in records, or in the
// image itself): the caller hashes and compares. Four bytes a slot, at most
// half the slots in use, so it costs at most 16 bytes per id. The bits of a
// slot that the ids do not need hold bits of the hash, so that most slots of
// other keys are passed over without looking at those keys, which lie all
// over memory.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kelp/reader.hpp"
#include "reader/large_buffer.hpp"

namespace kelp {

class IdTable {
 public:
  static constexpr std::uint32_t NONE = ~std::uint32_t{0};

  // For ids below `id_limit`.
  explicit IdTable(std::size_t id_limit)
      : id_bits_(id_limit < 2 ? 1 : std::min<int>(32, std::bit_width(id_limit))),
        id_mask_(id_bits_ == 32 ? NONE : (std::uint32_t{1} << id_bits_) - 1) {}

  // Makes room for `count` ids at once in a table still empty.
  void reserve(std::size_t count) {
    if (used_ != 0) return;
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    std::vector<std::uint32_t>().swap(slots_);
    reserve_large(slots_, size);
    slots_.assign(size, NONE);
  }

  // Starts fetching the slot of `hash` into the cache: a lookup a few keys
  // later then finds it there instead of waiting on memory.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask()]);
  }

  // The id for which `same(id)` holds among those stored under `hash`, or
  // NONE. Each slot looked at adds one to `steps`.
  template <typename Same>
  std::uint32_t find(std::uint64_t hash, const Same& same, std::size_t& steps) const {
    if (slots_.empty()) return NONE;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
      ++steps;
      const std::uint32_t held = slots_[slot];
      if (held == NONE) return NONE;
      if ((held & ~id_mask_) == tag && same(held & id_mask_)) return held & id_mask_;
    }
  }

  // Makes the slot of the id for which `same(id)` holds name `id` instead;
  // false when there is none.
  template <typename Same>
  bool replace(std::uint64_t hash, const Same& same, std::uint32_t id, std::size_t& steps) {
    if (slots_.empty()) return false;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
      ++steps;
      const std::uint32_t held = slots_[slot];
      if (held == NONE) return false;
      if ((held & ~id_mask_) == tag && same(held & id_mask_)) {
        slots_[slot] = tag | id;
        return true;
      }
    }
  }

  // Stores `id`, known to be absent, under `hash`; `hash_of(id)` gives the
  // hash of an id already stored when the table grows.
  template <typename HashOf>
  void insert(std::uint32_t id, std::uint64_t hash, const HashOf& hash_of, std::size_t& steps) {
    if (2 * (used_ + 1) > slots_.size()) grow(hash_of, steps);
    place(id, hash, steps);
    ++used_;
  }

  std::size_t bytes() const { return slots_.capacity() * sizeof(std::uint32_t); }

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  // The hash's top bits, where the id leaves room for them.
  std::uint32_t tag_of(std::uint64_t hash) const {
    return static_cast<std::uint32_t>(hash >> 32) & ~id_mask_;
  }

  void place(std::uint32_t id, std::uint64_t hash, std::size_t& steps) {
    std::size_t slot = hash & mask();
    for (; slots_[slot] != NONE; slot = (slot + 1) & mask()) ++steps;
    slots_[slot] = tag_of(hash) | id;
  }

  template <typename HashOf>
  void grow(const HashOf& hash_of, std::size_t& steps) {
    const std::size_t size = slots_.empty() ? 16 : 2 * slots_.size();
    std::vector<std::uint32_t> old;
    reserve_large(old, size);
    old.assign(size, NONE);
    old.swap(slots_);
    for (const std::uint32_t held : old) {
      if (held != NONE) place(held & id_mask_, hash_of(held & id_mask_), steps);
    }
  }

  int id_bits_;
  std::uint32_t id_mask_;
  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;
};

// A 64-bit hash of a key and a few small fields, seeded once per process so
// that no image can be made to collide on purpose.
std::uint64_t key_hash(std::string_view key, std::uint64_t fields);
// The same for a key as stored; faster, as its length need not be known.
std::uint64_t key_hash(const StoredKey& key, std::uint64_t fields);

}  // namespace kelp
