#include "reader/dump_support.hpp"

namespace kelp {

DumpIndex::DumpIndex(const Content& content) : content_(content) {
  for (const Namespace& ns : content.namespaces) declarations_[place(ns.page, ns.entry)] = ns.index;
  for (const Record& record : content.records) {
    standings_[place(record.page, record.entry)] = record.standing;
  }
}

std::optional<std::uint8_t> DumpIndex::declares(const Item& item) const {
  const auto found = declarations_.find(place(item.page, item.entry));
  if (found == declarations_.end()) return std::nullopt;
  return found->second;
}

std::optional<Standing> DumpIndex::standing(const Item& item) const {
  const auto found = standings_.find(place(item.page, item.entry));
  if (found == standings_.end()) return std::nullopt;
  return found->second;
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
