/*
 * Validates keys against the format's key field: check_key throws an InputError carrying the key
 * for one that is too long or holds a zero byte, and is_storable_key applies the same two tests
 * without throwing.
 */
#include "key_check.hpp"

#include <string>

#include "kelp/errors.hpp"
#include "kelp/format.hpp"
#include "text/text.hpp"

namespace kelp {

void check_key(std::string_view key) {
  if (key.size() > MAX_KEY_LENGTH) {
    throw InputError("Length of key `" + excerpt(key) + "` should be <= 15 characters.",
                     {.key = std::string(key)});
  }
  // The position reported is the byte offset of the first zero byte, so "ab\0c" gives 2.
  if (const auto zero = key.find('\0'); zero != std::string_view::npos) {
    throw InputError("Key `" + excerpt(key) + "` holds a zero byte at byte " +
                         std::to_string(zero) + "; a stored key ends at its first zero byte.",
                     {.key = std::string(key)});
  }
}

bool is_storable_key(std::string_view key) {
  return key.size() <= MAX_KEY_LENGTH && key.find('\0') == std::string_view::npos;
}

}  // namespace kelp
