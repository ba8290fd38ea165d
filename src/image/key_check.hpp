// Keys as the format can store them.
#pragma once

#include <string_view>

namespace kelp {

// Refuses, with an InputError naming it, a key of more than 15 UTF-8 bytes
// or one holding a zero byte: the key field is zero padded, so a stored key
// ends at its first zero byte and the rest would silently be lost.
void check_key(std::string_view key);

// Whether check_key lets `key` through.
bool is_storable_key(std::string_view key);

}  // namespace kelp
