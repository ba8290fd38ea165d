/*
 * Error constructors; creating an InputError first prints an "Error:" heading to standard output
 * and flushes it.
 */
#include "kelp/errors.hpp"

#include <cstdio>

namespace kelp {

InputError::InputError(const std::string& message) : KelpError(message) {
  std::fputs("\nError:\n", stdout);
  std::fflush(stdout);
}

InsufficientSizeError::InsufficientSizeError(const std::string& message) : KelpError(message) {}

}  // namespace kelp
