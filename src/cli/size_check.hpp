#pragma once

#include <cstdint>
#include <string_view>

namespace kelp {

inline constexpr std::uint64_t MAX_PARTITION_SIZE = 0x100000000;  // a 32-bit flash address space

// Turns the partition size typed by the user into the page budget (the size
// less one page), or ends the run with the size messages.
std::int64_t check_size(std::string_view size);

}  // namespace kelp
