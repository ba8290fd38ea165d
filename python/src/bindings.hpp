// The parts of the module, each binding one area of the library.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "kelp/format.hpp"

namespace kelp::python {

// 1 or 2; OptionError otherwise.
FormatVersion format_version(int version);

void bind_keys(pybind11::module_& module);
void bind_builder(pybind11::module_& module);
void bind_reader(pybind11::module_& module);
void bind_batch(pybind11::module_& module);
void bind_csv_check(pybind11::module_& module);

}  // namespace kelp::python
