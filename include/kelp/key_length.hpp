#pragma once

#include <string_view>

namespace kelp {

// Refuses a key of more than 15 UTF-8 bytes with an InputError naming it.
void check_key_length(std::string_view key);

}  // namespace kelp
