// Whether an item verifies: the one judgement behind the content's sound
// items and the check of the entries a decryption leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelp {

// The first check an item fails, in the order they are made.
enum class ItemProblem : std::uint8_t {
  none,
  entry_crc,         // `stored`, `computed`: the entry CRC
  unknown_type,      // `stored`: the type code
  span_off_page,     // `stored`: the span, 0 or past the page's last entry
  span_not_written,  // `stored`: the span; its data entries are not all marked as the header
  span_unfit_type,   // `stored`: the span of an item that has no data entries
  span_unfit_size,   // `stored`: the span, `computed`: the data size it does not suit
  data_cut,          // `stored`: the data size, `computed`: the bytes the span holds
  data_crc,          // `stored`, `computed`: the CRC of the data bytes
};

// How a span must fit the item behind it. A writer gives every item exactly
// the entries it needs; a reader can still take the value from a span that
// holds its data.
enum class SpanFit : std::uint8_t { exact, holds_data };

struct ItemVerdict {
  ItemProblem problem = ItemProblem::none;
  std::uint32_t stored = 0;
  std::uint32_t computed = 0;
  // Entries the item covers: its span once the span lies within the page, 1 before.
  std::size_t span = 1;

  bool verifies() const { return problem == ItemProblem::none; }
  // The entry CRC matches, so the key and the other header fields mean what they say.
  bool header_good() const { return problem != ItemProblem::entry_crc; }
};

// Judges the item whose header entry is `entry` of `page` (4096 plain bytes):
// its entry CRC, its type code, its span within the page and, when
// `data_marked` is false, not marked as its header entry is; the span's fit;
// then the CRC of its data bytes.
ItemVerdict judge_item(std::span<const std::uint8_t> page, std::size_t entry, SpanFit fit,
                       bool data_marked = true);

}  // namespace kelp
