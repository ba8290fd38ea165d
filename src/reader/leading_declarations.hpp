// Before the first item of a namespace other than 0, namespace declarations
// look like U8 data items in namespace 0, which is what a CSV run writes for
// data rows before its first namespace row. Of the items of namespace 0
// marked written before that first item, the last k are declarations when
// they are U8 items reading 1, 2, ..., k.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelp {

class LeadingDeclarations {
 public:
  // The next sound item of namespace 0, in write order; `id` names it.
  void add(bool written, bool declaration_like, std::uint64_t value, std::size_t id);
  // The ids of the declarations among the items added, in write order.
  std::vector<std::size_t> settle() const;

 private:
  // The latest unbroken run of written declaration-like items: id and value.
  // A namespace index is one byte, so only the last 255 of them matter.
  std::vector<std::pair<std::size_t, std::uint64_t>> run_;
};

}  // namespace kelp
