// The chunks of version-2 blobs met so far, for putting blobs together in
// time linear in the entries: by namespace, key and state, the latest chunk
// of each number, and which numbers are there and not yet taken by a blob.
// A chunk is taken by one blob index at most.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "reader/id_table.hpp"

namespace kelp {

class ChunkTable {
 public:
  static constexpr std::uint32_t NOBODY = ~std::uint32_t{0};
  // Named by a blob index that could not take its chunks.
  static constexpr std::uint32_t REFERRED = NOBODY - 1;

  struct Chunk {
    std::uint32_t page = 0;
    std::uint8_t entry = 0;
    std::uint8_t number = 0;  // the chunk index
    std::uint16_t size = 0;   // data bytes
    std::uint32_t group = 0;
    // page << 8 | entry of the index that took it; NOBODY, or REFERRED.
    std::uint32_t taken_by = NOBODY;
  };

  struct Outcome {
    enum class Kind : std::uint8_t {
      taken,        // the chunks are the blob's now
      no_chunks,    // the index claims none
      missing,      // chunk `number` is not there
      taken_before  // chunk `number` belongs to the blob of the index at `by`
    };
    Kind kind = Kind::taken;
    std::size_t number = 0;
    std::uint32_t by = NOBODY;
  };

  // Chunks and their keys are read from `image`, which must outlive the table.
  explicit ChunkTable(std::span<const std::uint8_t> image)
      : image_(image), group_ids_(entries_in(image)), chunk_ids_(entries_in(image)) {}

  // The chunk whose header entry is at `page`, `entry`, with `size` data
  // bytes; `erased` for a chunk whose entries are marked erased. A later
  // chunk of the same number replaces an earlier one.
  void add(std::uint32_t page, std::uint8_t entry, bool erased, std::uint16_t size);

  // For the blob index at `page`, `entry` (namespace, key and chunk fields
  // read from the image): takes its chunks start..start+count-1 of its key
  // in the same state, when all are there and free, into `chunks` in order.
  // When one is not, the chunks before it are marked REFERRED.
  Outcome take(std::uint32_t page, std::uint8_t entry, bool erased,
               std::vector<const Chunk*>& chunks);

  // Every chunk added, in the order added; replaced ones included.
  const std::vector<Chunk>& chunks() const { return chunks_; }
  std::size_t steps() const { return steps_; }
  std::size_t bytes() const;

 private:
  struct Group {
    std::uint32_t page = 0;  // a chunk of the group, whose key the group has
    std::uint8_t entry = 0;
    bool erased = false;
    std::int16_t only = -1;  // the one number there and free, while there is no bitmap
    bool only_referred = false;
    std::uint32_t bits = IdTable::NONE;  // its bitmaps, once a second number is there
  };
  // Of the latest chunk of each number: there and free, and referred to.
  struct Bitmaps {
    std::array<std::uint64_t, 4> free{};
    std::array<std::uint64_t, 4> referred{};
  };

  // The group of the key of the entry at `page`, `entry`; a new one when `add`.
  std::uint32_t group_of(std::uint32_t page, std::uint8_t entry, bool erased, bool add);
  std::uint32_t chunk_of(std::uint32_t group, std::size_t number);
  bool is_free(const Group& group, std::size_t number) const;
  // The first number from `from` up to `to` that is not there and free; `to` when none.
  std::size_t first_not_free(const Group& group, std::size_t from, std::size_t to);
  void set_free(Group& group, std::size_t number, bool free);
  // Marks the latest chunks of numbers from..to-1, all there and free, REFERRED.
  void refer(std::uint32_t group, std::size_t from, std::size_t to);
  std::uint64_t group_hash(std::span<const std::uint8_t> head, bool erased) const;
  static std::uint64_t chunk_hash(std::uint32_t group, std::size_t number);
  std::span<const std::uint8_t> head_at(std::uint32_t page, std::uint8_t entry) const;
  // Chunks are entries: no more of them, nor of groups.
  static std::size_t entries_in(std::span<const std::uint8_t> image) {
    return image.size() / 32 + 1;
  }

  std::span<const std::uint8_t> image_;
  std::vector<Chunk> chunks_;
  std::vector<Group> groups_;
  std::vector<Bitmaps> bitmaps_;
  IdTable group_ids_;  // groups by namespace, key and state
  IdTable chunk_ids_;  // the latest chunk by group and number
  std::size_t steps_ = 0;
};

}  // namespace kelp
