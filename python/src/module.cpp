// The extension kelp._kelp: the library's types and calls for Python. It
// converts types and errors; the library does the work.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "errors.hpp"

namespace kelp::python {

FormatVersion format_version(int version) {
  if (version == 1) return FormatVersion::v1;
  if (version == 2) return FormatVersion::v2;
  throw RaisedError{
      "OptionError", "format version " + std::to_string(version) + " is not 1 or 2", {}};
}

}  // namespace kelp::python

PYBIND11_MODULE(_kelp, module) {
  module.doc() = "Byte-exact flash-partition images for a page-based key-value store.";
  kelp::python::register_errors(module);
  kelp::python::bind_keys(module);
  kelp::python::bind_builder(module);
  kelp::python::bind_reader(module);
  kelp::python::bind_batch(module);
  kelp::python::bind_csv_check(module);
}
