// The order in which items were written: pages by sequence number (pages
// never started last, by position), entries in order within a page.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelp {

// The positions of the whole pages of `image` in write order, told from
// their headers alone.
std::vector<std::uint32_t> pages_in_write_order(std::span<const std::uint8_t> image);

}  // namespace kelp
