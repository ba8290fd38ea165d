// What both dumps need besides the items: which items declare namespaces and
// where each record stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"

namespace kelp {

class DumpIndex {
 public:
  explicit DumpIndex(const Content& content);
  // The index a namespace declaration at this item declares.
  std::optional<std::uint8_t> declares(const Item& item) const;
  // The standing of the record whose header (index) entry this item is.
  std::optional<Standing> standing(const Item& item) const;
  // The name of namespace `index` (its latest declaration), if declared.
  const std::string* namespace_name(std::uint8_t index) const;

 private:
  static std::uint64_t place(std::size_t page, std::size_t entry) {
    return std::uint64_t{page} << 8 | entry;
  }
  const Content& content_;
  // Sorted by place; an image holds millions of records.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> declarations_;
  std::vector<std::pair<std::uint64_t, Standing>> standings_;
};

// The version byte of the first started page, as 1 or 2; 0 for another byte
// or when no page is started.
int format_version_of(const ImageView& view);

}  // namespace kelp
