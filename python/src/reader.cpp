// Reading images back: read, verify, diff.
#include <pybind11/pybind11.h>

#include "bindings.hpp"

namespace py = pybind11;

namespace kelp::python {

void bind_reader(py::module_& module) {
  (void)module;
}

}  // namespace kelp::python
