// What each encoding stores: the integer encodings' type codes, widths and
// ranges.
#pragma once

#include <cstdint>
#include <optional>

#include "kelp/encoding.hpp"
#include "kelp/format.hpp"

namespace kelp {

struct IntegerEncoding {
  ItemType type;
  unsigned width;  // bytes
  bool is_signed;
};

// The type, width and signedness of an integer encoding.
IntegerEncoding integer_encoding(Encoding encoding);

// The item type a variable-length encoding is stored as in a single page:
// SZ for "string", BLOB for the three binary encodings.
ItemType varlen_type(Encoding encoding);

}  // namespace kelp
