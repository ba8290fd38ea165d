// Library failures as the module's Python exceptions (kelp/_errors.py), with
// their place as attributes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::python {

struct Place {
  std::optional<std::string> file{};
  std::optional<std::size_t> line{};
  std::optional<std::size_t> column{};
  std::optional<std::string> key{};
  std::optional<std::size_t> page{};
  std::optional<std::size_t> entry{};
  std::optional<std::size_t> row{};  // of ImageBuilder.add_many, from 0
};

// Thrown by the binding, with or without the GIL; the translator raises the
// Python exception `kind` (a class name of kelp._errors) from it.
struct RaisedError {
  std::string kind;
  std::string message;
  Place place;
};

// How std::invalid_argument reads where it is thrown: a value that does not
// convert (an item's value) or an option that cannot work (sizes, keys).
enum class InvalidArgument { conversion, option };

// The Python kind of a library exception caught by the binding.
std::string kind_of(const std::exception& error, InvalidArgument invalid);

// Rethrows the exception being handled as a RaisedError with `place`.
[[noreturn]] void rethrow_with(const Place& place, InvalidArgument invalid);

void register_errors(pybind11::module_& module);

}  // namespace kelp::python
