#include "reader/write_order.hpp"

#include <algorithm>

#include "format/little_endian.hpp"
#include "kelp/reader.hpp"

namespace kelp {

namespace {

constexpr unsigned POSITION_BITS = 27;  // pages of images up to 512 GiB

}  // namespace

std::vector<std::uint32_t> pages_in_write_order(std::span<const std::uint8_t> image) {
  const std::size_t pages = page_count(image);
  // Started pages by sequence number, then the others, each by position: one
  // number per page, sorted.
  std::vector<std::uint64_t> ranks(pages);
  for (std::size_t p = 0; p < pages; ++p) {
    const auto header = image.subspan(p * PAGE_SIZE, HEADER_SIZE);
    const bool started =
        page_state_of(get_u32(header, HEADER_STATE_OFFSET)) != PageState::unstarted;
    const std::uint64_t sequence = started ? get_u32(header, HEADER_SEQUENCE_OFFSET) : 0;
    ranks[p] = std::uint64_t{!started} << (32 + POSITION_BITS) | sequence << POSITION_BITS | p;
  }
  if (!std::is_sorted(ranks.begin(), ranks.end())) std::sort(ranks.begin(), ranks.end());
  std::vector<std::uint32_t> order(pages);
  for (std::size_t i = 0; i < pages; ++i) {
    order[i] = static_cast<std::uint32_t>(ranks[i] & ((std::uint64_t{1} << POSITION_BITS) - 1));
  }
  return order;
}

}  // namespace kelp
