// The line each key of one namespace was first written on, for keys the
// format can store (at most 15 bytes, no zero byte): an open-addressing table
// of fixed-size slots, so that a row costs a hash and a probe, no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kelp {

class KeyLines {
 public:
  struct FirstUse {
    std::size_t line;
    bool declares_namespace;
  };

  KeyLines();
  // Records `use` for a key not seen before and returns none; for a key seen
  // before, returns its first use. `key` must be storable.
  std::optional<FirstUse> insert(std::string_view key, FirstUse use);
  // Forgets every key.
  void clear();

 private:
  struct Slot {
    std::array<char, 16> key{};  // zero padded: a storable key holds no zero byte
    FirstUse use{0, false};      // line 0: an empty slot
  };

  void grow();

  std::vector<Slot> slots_;  // a power of two, at most half used
  std::size_t used_ = 0;
};

}  // namespace kelp
