// Error kinds of the image builder. Failures of any other kind are standard
// exceptions (std::invalid_argument, std::out_of_range, ...) whose message says
// what is wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace kelp {

// Common base of the builder's own error kinds.
class KelpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The current page cannot take the item; raised before anything is written.
class PageFullError : public KelpError {
 public:
  PageFullError() : KelpError("") {}
};

// A bad input row. Creating one prints "Error:" after an empty line on
// standard output; the handler prints the message itself.
class InputError : public KelpError {
 public:
  explicit InputError(const std::string& message);
};

// The page budget is used up.
class InsufficientSizeError : public KelpError {
 public:
  explicit InsufficientSizeError(const std::string& message);
};

inline constexpr const char* INSUFFICIENT_SIZE_MESSAGE =
    "Error: Size parameter is less than the size of data in csv.Please increase size.";

}  // namespace kelp
