// The library's own error kinds. Failures of any other kind are standard
// exceptions (std::invalid_argument, std::out_of_range, std::runtime_error,
// std::system_error) whose message says what is wrong and where.
#pragma once

#include <stdexcept>
#include <string>

namespace kelp {

// Common base of the builder's own error kinds.
class KelpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bad input row: a key too long, a value too long for its encoding and
// format version, an odd-length hex2bin value, an unsupported encoding.
class InputError : public KelpError {
 public:
  using KelpError::KelpError;
};

// The partition has no room left for the page an item needs.
class InsufficientSizeError : public KelpError {
 public:
  using KelpError::KelpError;
};

inline constexpr const char* INSUFFICIENT_SIZE_MESSAGE =
    "Error: Size parameter is less than the size of data in csv.Please increase size.";

}  // namespace kelp
