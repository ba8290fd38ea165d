#include "reader/dump_support.hpp"

#include <algorithm>

namespace kelp {

namespace {

template <typename Value>
std::optional<Value> find_at(const std::vector<std::pair<std::uint64_t, Value>>& sorted,
                             std::uint64_t place) {
  const auto found = std::lower_bound(sorted.begin(), sorted.end(), place,
                                      [](const std::pair<std::uint64_t, Value>& entry,
                                         std::uint64_t at) { return entry.first < at; });
  if (found == sorted.end() || found->first != place) return std::nullopt;
  return found->second;
}

}  // namespace

DumpIndex::DumpIndex(const Content& content) : content_(content) {
  for (const Namespace& ns : content.namespaces) {
    declarations_.emplace_back(place(ns.page, ns.entry), ns.index);
  }
  standings_.reserve(content.records.size());
  for (const Record& record : content.records) {
    standings_.emplace_back(place(record.page, record.entry), record.standing);
  }
  std::sort(declarations_.begin(), declarations_.end());
  std::sort(standings_.begin(), standings_.end());
}

std::optional<std::uint8_t> DumpIndex::declares(const Item& item) const {
  return find_at(declarations_, place(item.page, item.entry));
}

std::optional<Standing> DumpIndex::standing(const Item& item) const {
  return find_at(standings_, place(item.page, item.entry));
}

const std::string* DumpIndex::namespace_name(std::uint8_t index) const {
  const Namespace* ns = content_.find_namespace(index);
  return ns == nullptr ? nullptr : &ns->name;
}

int format_version_of(const ImageView& view) {
  for (const PageView& page : view.pages) {
    if (page.state == PageState::unstarted) continue;
    if (page.header.version == PageFormat::VERSION1) return 1;
    if (page.header.version == PageFormat::VERSION2) return 2;
    return 0;
  }
  return 0;
}

}  // namespace kelp
