#pragma once

#include <cstdint>
#include <string_view>

#include "kelp/format.hpp"

namespace kelp {

// Turns the partition size typed by the user into the page budget (the size
// less one page), or ends the run with the size messages.
std::int64_t page_budget_from_size(std::string_view size);

}  // namespace kelp
