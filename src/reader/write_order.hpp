// The order in which items were written: pages by sequence number (pages
// never started last, by position), entries in order within a page.
#pragma once

#include <vector>

#include "kelp/reader.hpp"

namespace kelp {

std::vector<const PageView*> pages_in_write_order(const ImageView& view);
std::vector<const Item*> items_in_write_order(const ImageView& view);

}  // namespace kelp
