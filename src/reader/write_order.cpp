#include "reader/write_order.hpp"

#include <algorithm>
#include <tuple>

namespace kelp {

std::vector<const PageView*> pages_in_write_order(const ImageView& view) {
  std::vector<const PageView*> pages;
  pages.reserve(view.pages.size());
  for (const PageView& page : view.pages) pages.push_back(&page);
  const auto rank = [](const PageView* page) {
    const bool started = page->state != PageState::unstarted;
    return std::tuple(!started, started ? page->header.sequence : 0u, page->index);
  };
  std::stable_sort(pages.begin(), pages.end(),
                   [&](const PageView* a, const PageView* b) { return rank(a) < rank(b); });
  return pages;
}

std::vector<const Item*> items_in_write_order(const ImageView& view) {
  std::vector<const Item*> items;
  for (const PageView* page : pages_in_write_order(view)) {
    for (const Item& item : page->items) items.push_back(&item);
  }
  return items;
}

}  // namespace kelp
