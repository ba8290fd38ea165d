// What both dumps need besides the items: which items declare namespaces and
// where each record stands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"

namespace kelp {

// Answers for items asked about in image order (pages in order, entries in
// order): the dumps walk the image so, and each answer costs next to nothing.
class DumpIndex {
 public:
  explicit DumpIndex(const Content& content);
  // The index a namespace declaration at this item declares.
  std::optional<std::uint8_t> declares(const Item& item);
  // The standing of the record whose header (index) entry this item is.
  std::optional<Standing> standing(const Item& item);
  // The name of namespace `index` (its latest declaration), if declared.
  const StoredKey* namespace_name(std::uint8_t index) const;

 private:
  static std::uint64_t place(std::size_t page, std::size_t entry) {
    return std::uint64_t{page} << 8 | entry;
  }
  const Content& content_;
  // Positions in the content's lists sorted by place, unless the lists are
  // (as they are but for images with reused pages); and how far the
  // questions have come in each.
  std::vector<std::uint32_t> declarations_;
  std::vector<std::uint32_t> records_;
  bool declarations_sorted_ = false;
  bool records_sorted_ = false;
  std::size_t next_declaration_ = 0;
  std::size_t next_record_ = 0;
};

// The version byte of the first started page, as 1 or 2; 0 for another byte
// or when no page is started.
int format_version_of(std::span<const std::uint8_t> image);

// "0x1f40".
std::string hex(std::uint64_t value);

// The version byte of the first started page.
std::optional<std::uint8_t> version_byte_of(std::span<const std::uint8_t> image);

}  // namespace kelp
