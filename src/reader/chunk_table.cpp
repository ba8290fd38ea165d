/*
 * Tracks the chunk entries of an image so that each blob index can claim its chunks once. add()
 * files each chunk under a group (namespace byte, key and erased flag) and under its one-byte
 * number, and a later chunk of the same number replaces the earlier one. take() checks that every
 * number a blob index names is free and marks them all taken by that index, or reports the first
 * number that is missing or already taken. A group keeps its free numbers inline until two are
 * free at once, and in bitmaps from then on.
 */
#include "reader/chunk_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kelp/format.hpp"

namespace kelp {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t NUMBERS = 256;  // a chunk index is one byte

// The key runs to its first zero byte, or fills the whole field when it has none.
std::string_view key_of(Bytes head) {
  const auto* field = reinterpret_cast<const char*>(head.data() + ENTRY_KEY_OFFSET);
  const void* end = std::memchr(field, 0, ENTRY_KEY_SIZE);
  return {field, end == nullptr ? ENTRY_KEY_SIZE
                                : static_cast<std::size_t>(static_cast<const char*>(end) - field)};
}

bool same_key(Bytes a, Bytes b) {
  return a[ENTRY_NS_OFFSET] == b[ENTRY_NS_OFFSET] && key_of(a) == key_of(b);
}

}  // namespace

Bytes ChunkTable::head_at(std::uint32_t page, std::uint8_t entry) const {
  return image_.subspan(entry_offset(page, entry), SINGLE_ENTRY_SIZE);
}

std::uint64_t ChunkTable::group_hash(Bytes head, bool erased) const {
  // The erased flag sits in bit 8, above the namespace byte, so an erased entry and a live entry
  // with the same key get separate groups.
  return key_hash(key_of(head), std::uint64_t{head[ENTRY_NS_OFFSET]} | std::uint64_t{erased} << 8);
}

std::uint64_t ChunkTable::chunk_hash(std::uint32_t group, std::size_t number) {
  // Bit 63 sets this second argument apart from any of group_hash's, which fit in 9 bits; the
  // group and the number fill the bits below it.
  return key_hash(std::string_view{}, std::uint64_t{group} << 16 | number | std::uint64_t{1} << 63);
}

std::uint32_t ChunkTable::group_of(std::uint32_t page, std::uint8_t entry, bool erased, bool add) {
  const Bytes head = head_at(page, entry);
  const std::uint64_t hash = group_hash(head, erased);
  const std::uint32_t found = group_ids_.find(
      hash,
      [&](std::uint32_t id) {
        const Group& group = groups_[id];
        return group.erased == erased && same_key(head_at(group.page, group.entry), head);
      },
      steps_);
  if (found != IdTable::NONE || !add) return found;
  const auto id = static_cast<std::uint32_t>(groups_.size());
  groups_.push_back({page, entry, erased, -1, false, IdTable::NONE});
  // The callback recomputes a stored group's hash from the head it was first seen at.
  group_ids_.insert(
      id, hash,
      [&](std::uint32_t other) {
        const Group& group = groups_[other];
        return group_hash(head_at(group.page, group.entry), group.erased);
      },
      steps_);
  return id;
}

std::uint32_t ChunkTable::chunk_of(std::uint32_t group, std::size_t number) {
  return chunk_ids_.find(
      chunk_hash(group, number),
      [&](std::uint32_t id) { return chunks_[id].group == group && chunks_[id].number == number; },
      steps_);
}

bool ChunkTable::is_free(const Group& group, std::size_t number) const {
  // Numbers from 256 on never exist, so they are never free; with bitmaps, number 70 is bit 6 of
  // word 1.
  if (number >= NUMBERS) return false;
  if (group.bits == IdTable::NONE) return group.only == static_cast<std::int16_t>(number);
  return (bitmaps_[group.bits].free[number / 64] >> (number % 64) & 1) != 0;
}

// Whether a number's latest chunk is free, and whether it was referred to,
// change together: a new latest chunk is free and not referred to yet.
void ChunkTable::set_free(Group& group, std::size_t number, bool free) {
  if (group.bits == IdTable::NONE) {
    // Inline, only the one number held can stop being free; any other number is already not free.
    if (!free) {
      if (group.only == static_cast<std::int16_t>(number)) group.only = -1;
      return;
    }
    if (group.only < 0 || group.only == static_cast<std::int16_t>(number)) {
      group.only = static_cast<std::int16_t>(number);
      group.only_referred = false;
      return;
    }
    // A second number there at once: from now on the group keeps bitmaps.
    group.bits = static_cast<std::uint32_t>(bitmaps_.size());
    bitmaps_.emplace_back();
    const auto only = static_cast<std::size_t>(group.only);
    bitmaps_.back().free[only / 64] |= std::uint64_t{1} << (only % 64);
    if (group.only_referred) bitmaps_.back().referred[only / 64] |= std::uint64_t{1} << (only % 64);
    group.only = -1;
  }
  Bitmaps& bitmaps = bitmaps_[group.bits];
  const std::uint64_t bit = std::uint64_t{1} << (number % 64);
  std::uint64_t& word = bitmaps.free[number / 64];
  word = free ? word | bit : word & ~bit;
  if (free) bitmaps.referred[number / 64] &= ~bit;
}

void ChunkTable::refer(std::uint32_t group_id, std::size_t from, std::size_t to) {
  Group& group = groups_[group_id];
  const auto mark = [&](std::size_t number) {
    Chunk& chunk = chunks_[chunk_of(group_id, number)];
    if (chunk.taken_by == NOBODY) chunk.taken_by = REFERRED;
  };
  // Inline, at most one number is free, so a non-empty range of free numbers is just `from`.
  if (group.bits == IdTable::NONE) {
    if (from < to && !group.only_referred) {
      mark(from);
      group.only_referred = true;
    }
    return;
  }
  // Each latest chunk is marked once: the referred bitmap remembers it. A
  // word of the bitmap at a time.
  for (std::size_t number = from; number < to;) {
    ++steps_;
    // For number 60 and to 70, the first pass covers bits 60 to 63 of word 0 (in_word 4), and the
    // next covers bits 0 to 5 of word 1 (in_word 6).
    const std::size_t in_word = std::min<std::size_t>(64 - number % 64, to - number);
    const std::uint64_t mask =
        (in_word == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << in_word) - 1) << (number % 64);
    std::uint64_t& word = bitmaps_[group.bits].referred[number / 64];
    // Only bits not referred before are marked, lowest first; fresh &= fresh - 1 clears the bit
    // just handled.
    for (std::uint64_t fresh = mask & ~word; fresh != 0; fresh &= fresh - 1) {
      mark(number / 64 * 64 + static_cast<std::size_t>(std::countr_zero(fresh)));
    }
    word |= mask;
    number += in_word;
  }
}

void ChunkTable::add(std::uint32_t page, std::uint8_t entry, bool erased, std::uint16_t size) {
  const std::uint32_t group = group_of(page, entry, erased, true);
  const std::uint8_t number = head_at(page, entry)[ENTRY_CHUNK_INDEX_OFFSET];
  const auto id = static_cast<std::uint32_t>(chunks_.size());
  chunks_.push_back({page, entry, number, size, group, NOBODY});
  const std::uint64_t hash = chunk_hash(group, number);
  // A later chunk of the same number replaces the earlier one under it.
  const auto earlier = [&](std::uint32_t other) {
    return other != id && chunks_[other].group == group && chunks_[other].number == number;
  };
  if (!chunk_ids_.replace(hash, earlier, id, steps_)) {
    chunk_ids_.insert(
        id, hash,
        [&](std::uint32_t other) {
          return chunk_hash(chunks_[other].group, chunks_[other].number);
        },
        steps_);
  }
  // The newest chunk of a number is free and, through set_free, not referred to yet, even if an
  // earlier chunk under that number had been taken.
  set_free(groups_[group], number, true);
}

std::size_t ChunkTable::first_not_free(const Group& group, std::size_t from, std::size_t to) {
  std::size_t number = from;
  while (number < to && number < NUMBERS) {
    ++steps_;
    if (group.bits == IdTable::NONE) {
      if (!is_free(group, number)) return number;
      ++number;
      continue;
    }
    // A word of the bitmap at a time.
    const std::uint64_t word = ~bitmaps_[group.bits].free[number / 64] >> (number % 64);
    const std::size_t in_word = std::min<std::size_t>(64 - number % 64, to - number);
    const std::uint64_t mask =
        in_word == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << in_word) - 1;
    if ((word & mask) != 0) return number + static_cast<std::size_t>(std::countr_zero(word & mask));
    number += in_word;
  }
  // When all numbers are free, this is `to`, or 256 if `to` is above it: start 250 with count 10
  // gives 256, which take() reports as missing.
  return number;
}

ChunkTable::Outcome ChunkTable::take(std::uint32_t page, std::uint8_t entry, bool erased,
                                     std::vector<const Chunk*>& chunks) {
  chunks.clear();
  const Bytes head = head_at(page, entry);
  const std::size_t start = head[BLOB_IDX_CHUNK_START_OFFSET];
  const std::size_t count = head[BLOB_IDX_CHUNK_COUNT_OFFSET];
  if (count == 0) return {Outcome::Kind::no_chunks, start, NOBODY};
  const std::uint32_t group = group_of(page, entry, erased, false);
  if (group == IdTable::NONE) return {Outcome::Kind::missing, start, NOBODY};
  // All numbers are checked before any is taken, so a take that fails takes none.
  const std::size_t missing = first_not_free(groups_[group], start, start + count);
  if (missing < start + count) {
    // The free chunks before the gap are still marked as referred, unless they are already marked
    // or taken.
    refer(group, start, missing);
    const std::uint32_t id = missing < NUMBERS ? chunk_of(group, missing) : IdTable::NONE;
    if (id == IdTable::NONE) return {Outcome::Kind::missing, missing, NOBODY};
    return {Outcome::Kind::taken_before, missing, chunks_[id].taken_by};
  }
  // The taker is named by page and entry: page 3, entry 5 gives 3 << 8 | 5 = 773.
  const std::uint32_t by = page << 8 | entry;
  for (std::size_t number = start; number < start + count; ++number) {
    Chunk& chunk = chunks_[chunk_of(group, number)];
    chunk.taken_by = by;
    set_free(groups_[group], number, false);
    chunks.push_back(&chunk);
  }
  return {Outcome::Kind::taken, start, by};
}

std::size_t ChunkTable::bytes() const {
  // Capacities, not sizes: the memory reserved by the vectors, plus each hash table's own count.
  return chunks_.capacity() * sizeof(Chunk) + groups_.capacity() * sizeof(Group) +
         bitmaps_.capacity() * sizeof(bitmaps_[0]) + group_ids_.bytes() + chunk_ids_.bytes();
}

}  // namespace kelp
