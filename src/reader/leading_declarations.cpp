/*
 * Keeps the latest unbroken run of written declaration-like items. settle then reads the
 * declarations back from the end of that run.
 */
#include "reader/leading_declarations.hpp"

namespace kelp {

namespace {

constexpr std::size_t MOST = 255;  // namespace indexes

}  // namespace

void LeadingDeclarations::add(bool written, bool declaration_like, std::uint64_t value,
                              std::size_t id) {
  if (!written) return;
  if (!declaration_like) {
    run_.clear();
    return;
  }
  // Trimming back to the last MOST items only when the run reaches twice that keeps erasing rare,
  // and it never drops an item that settle could need.
  if (run_.size() == 2 * MOST) run_.erase(run_.begin(), run_.end() - MOST);
  run_.emplace_back(id, value);
}

std::vector<std::size_t> LeadingDeclarations::settle() const {
  if (run_.empty()) return {};
  const std::uint64_t k = run_.back().second;
  // Example: values 7, 1, 2, 3 end with k = 3, so the last three must read 1, 2, 3 and their ids
  // are returned. Any break in that order returns none.
  if (k < 1 || k > run_.size()) return {};
  const std::size_t first = run_.size() - static_cast<std::size_t>(k);
  std::vector<std::size_t> ids;
  for (std::size_t j = 0; j < k; ++j) {
    if (run_[first + j].second != j + 1) return {};
    ids.push_back(run_[first + j].first);
  }
  return ids;
}

}  // namespace kelp
