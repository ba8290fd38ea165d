/*
 * Computes the seeded 64-bit key hashes IdTable uses. A key is taken as 16 bytes, zero-padded,
 * read as two 64-bit words, and mixed with the process seed and the extra fields through three
 * rounds of mix.
 */
#include "reader/id_table.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace kelp {

namespace {

// Xor-shift and multiply rounds spread the bits of x across the whole word.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t process_seed() {
  // A static local is initialised once, even with several threads; two 32-bit draws make the
  // 64-bit seed.
  static const std::uint64_t seed = [] {
    std::random_device random;
    return std::uint64_t{random()} << 32 | random();
  }();
  return seed;
}

// Keys hold no zero byte: zero padding tells them apart as their lengths do.
std::uint64_t padded_hash(const char* bytes, std::uint64_t fields) {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  // memcpy reads the words without any alignment need; their values follow the machine's byte
  // order, which is the same throughout a process.
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  std::uint64_t hash = mix(process_seed() ^ fields);
  hash = mix(hash ^ low);
  return mix(hash ^ high);
}

}  // namespace

std::uint64_t key_hash(std::string_view key, std::uint64_t fields) {
  char bytes[16] = {};
  // Keys longer than 16 bytes are cut to their first 16.
  if (!key.empty()) std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes));
  return padded_hash(bytes, fields);
}

std::uint64_t key_hash(const StoredKey& key, std::uint64_t fields) {
  return padded_hash(key.padded().data(), fields);
}

}  // namespace kelp
