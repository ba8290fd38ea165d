// check_csv: every problem of a CSV file at once, as `kelp_partition_tool check` finds them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>

#include "bindings.hpp"
#include "errors.hpp"
#include "kelp/csv_check.hpp"

namespace py = pybind11;

namespace kelp::python {

// Exposes the library's CSV check to Python. CsvFinding and CsvCheck are read-only views of the
// library's results: the severity is given as its string, __str__ joins the finding's place and
// message, and ok is true when has_error finds no error among the findings. check_csv reads the
// version and optional size into CsvCheckOptions while the GIL is held, so an unknown version
// raises OptionError at once. It then checks the file with the GIL released. The problems found
// come back as findings in the result. Exceptions thrown by the check become kelp errors that
// carry the checked path, with std::invalid_argument read as OptionError. With no size given,
// options.partition_size stays unset.
void bind_csv_check(py::module_& module) {
  py::class_<CsvFinding>(module, "CsvFinding", "One problem of a CSV file, at its place.")
      .def_property_readonly(
          "severity", [](const CsvFinding& f) { return to_string(f.severity); },
          "'error' (the generator refuses the file) or 'warning' (it writes the row, perhaps "
          "not as meant).")
      .def_readonly("file", &CsvFinding::file, "The CSV file.")
      .def_readonly("line", &CsvFinding::line, "From 1; 0 for the whole file.")
      .def_readonly("column", &CsvFinding::column, "The field, from 1; 0 for the whole line.")
      .def_readonly("key", &CsvFinding::key, "The row's key, when it has one.")
      .def_readonly("message", &CsvFinding::message, "What is wrong.")
      .def("__str__", [](const CsvFinding& f) { return place_of(f) + ": " + f.message; });

  py::class_<CsvCheckResult>(module, "CsvCheck", "What check_csv found.")
      .def_readonly("findings", &CsvCheckResult::findings, "In line order, then by column.")
      .def_readonly("smallest_partition_size", &CsvCheckResult::smallest_partition_size,
                    "The smallest partition that holds the rows; None when none does.")
      .def_readonly("page_fill", &CsvCheckResult::page_fill,
                    "Entries used in each page of that partition.")
      .def_property_readonly(
          "ok", [](const CsvCheckResult& r) { return !has_error(r.findings); },
          "No finding is an error.");

  module.def(
      "check_csv",
      [](const std::filesystem::path& path, int version, std::optional<std::uint64_t> size) {
        CsvCheckOptions options;
        options.version = format_version(version);
        options.partition_size = size;
        const py::gil_scoped_release unlocked;
        try {
          return check_csv(path.string(), options);
        } catch (...) {
          rethrow_with({.file = path.string()}, InvalidArgument::option);
        }
      },
      py::arg("path"), py::arg("version") = 2, py::arg("size") = py::none(),
      "Checks a CSV file in the generator's format without writing anything, as "
      "`kelp_partition_tool check` does: every row the generator would refuse (errors) or "
      "write perhaps not as meant (warnings), each at its line and column. `size`: the "
      "partition the rows must fit. `file` rows are read relative to the working directory.");
}

}  // namespace kelp::python
