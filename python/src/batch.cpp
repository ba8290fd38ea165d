// run_batch: the factory batch, with progress reported to a Python callable.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "errors.hpp"
#include "kelp/batch.hpp"
#include "kelp/keys_file.hpp"
#include "text/hex.hpp"

namespace py = pybind11;

namespace kelp::python {

namespace {

// Makes the library's batch run callable from Python. BatchProgress, DeviceResult and BatchResult
// are exposed read-only, with the stage as a string, an empty keys-file path as None and the
// SHA-256 as hexadecimal text. run_batch fills BatchOptions while the GIL is held, so an unknown
// version, a manifest name other than "csv" or "json", or keygen with inputkey raises OptionError
// before any work. It then gives the GIL up for the whole run and maps what escapes through
// rethrow_with. Progress reaches Python through progress_to, which retakes the GIL for each
// report.
ManifestFormat manifest_format(const std::string& name) {
  if (name == "csv") return ManifestFormat::csv;
  if (name == "json") return ManifestFormat::json;
  throw RaisedError{"OptionError", "manifest format `" + name + "` is not csv or json", {}};
}

// Progress goes to the callable with the GIL held; a pending signal (Ctrl-C)
// raises there, which ends the batch with what it wrote removed.
// The callable is shared, not copied: copies of the function are made and
// dropped without the GIL, which a Python reference count needs.
std::function<void(const BatchProgress&)> progress_to(const py::object& callback) {
  auto shared = std::make_shared<py::object>(callback);
  return [shared](const BatchProgress& progress) {
    // The batch runs with the GIL released, so the GIL must be taken back before checking signals
    // or touching the callable.
    const py::gil_scoped_acquire locked;
    // The signal check comes before the None test, so Ctrl-C stops a batch even with no callback.
    // rethrow_with passes error_already_set through unchanged, so Python sees the pending
    // exception itself.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (shared->is_none()) return;
    (*shared)(py::cast(progress));
  };
}

}  // namespace

void bind_batch(py::module_& module) {
  py::class_<BatchProgress> progress(module, "BatchProgress",
                                     "Where a batch stands, as run_batch reports it.");
  progress
      .def_property_readonly(
          "stage",
          [](const BatchProgress& p) {
            // Any stage other than check reads as 'write'.
            return p.stage == BatchProgress::Stage::check ? "check" : "write";
          },
          "'check': devices built and checked, nothing written; 'write': files written.")
      .def_readonly("done", &BatchProgress::done, "Devices done in this stage.")
      .def_readonly("total", &BatchProgress::total, "Devices in the batch.")
      .def_readonly("seconds", &BatchProgress::seconds, "Seconds since the stage began.");

  py::class_<DeviceResult>(module, "DeviceResult", "One device's files in the manifest.")
      .def_readonly("id", &DeviceResult::id, "The identifier.")
      .def_readonly("line", &DeviceResult::line, "Its line in the values table.")
      .def_readonly("image", &DeviceResult::image, "The image, relative to the output directory.")
      .def_property_readonly(
          "keys_file",
          [](const DeviceResult& d) -> std::optional<std::string> {
            // An empty path becomes None, the plain case, rather than an empty string.
            if (d.keys_file.empty()) return std::nullopt;
            return d.keys_file;
          },
          "The keys file (relative to the output directory, or as given); None when plain.")
      .def_property_readonly(
          "sha256", [](const DeviceResult& d) { return hex_bytes(d.sha256); },
          "The image's SHA-256 in hexadecimal.");

  py::class_<BatchResult>(module, "BatchResult", "What a batch wrote: the manifest's content.")
      .def_readonly("devices", &BatchResult::devices, "Every device, in values-table order.")
      .def_readonly("manifest", &BatchResult::manifest, "The path of the manifest file.");

  module.def(
      "run_batch",
      [](const std::filesystem::path& template_path, const std::filesystem::path& values_path,
         std::uint64_t size, const std::string& id_column, const std::filesystem::path& outdir,
         const std::string& prefix, int version, bool keygen,
         const std::optional<std::filesystem::path>& inputkey, const std::string& manifest,
         unsigned jobs, const py::object& progress_callback) {
        BatchOptions options;
        options.template_path = template_path.string();
        options.values_path = values_path.string();
        options.id_column = id_column;
        options.output_directory = outdir.string();
        options.prefix = prefix;
        options.partition_size = size;
        // format_version and manifest_format throw RaisedError while the GIL is still held, so a
        // bad option fails before anything is read.
        options.version = format_version(version);
        options.manifest_format = manifest_format(manifest);
        options.jobs = jobs;
        options.on_progress = progress_to(progress_callback);
        // This is checked before the GIL is released and before the keys file is read, so the
        // conflict fails without touching the disk.
        if (keygen && inputkey) {
          throw RaisedError{"OptionError", "keygen and inputkey exclude each other", {}};
        }
        // The GIL stays released until the lambda returns. The guard's destructor retakes it
        // before pybind11 converts the BatchResult, and meanwhile only the progress callback needs
        // Python, which takes the GIL itself.
        const py::gil_scoped_release unlocked;
        try {
          // With neither keygen nor inputkey, encryption keeps BatchOptions' default.
          if (keygen) options.encryption = KeyPerDevice{};
          if (inputkey) {
            // The manifest names a shared keys file by its absolute path.
            options.encryption =
                SharedKey{read_keys_file(inputkey->string()),
                          std::filesystem::absolute(*inputkey).lexically_normal().string()};
          }
          return run_batch(options);
        } catch (...) {
          // A std::invalid_argument here reads as OptionError. BatchError and the callback's
          // error_already_set pass through unchanged, so Python gets BatchError with its problems,
          // or the callback's own exception.
          rethrow_with({}, InvalidArgument::option);
        }
      },
      py::arg("template"), py::arg("values"), py::arg("size"), py::kw_only(), py::arg("id_column"),
      py::arg("outdir"), py::arg("prefix") = "", py::arg("version") = 2, py::arg("keygen") = false,
      py::arg("inputkey") = py::none(), py::arg("manifest") = "csv", py::arg("jobs") = 0U,
      py::arg("progress") = py::none(),
      "Builds one image per device of the values table from the template, as "
      "`kelp_partition_tool batch` does: every device checked first (BatchError lists every "
      "problem, nothing written), then every image, keys file (keygen: a key per device; "
      "inputkey: one keys file for all) and the manifest written, or none of them. "
      "`progress(BatchProgress)` is called on the calling thread; what it raises ends the "
      "batch with its files removed. Returns the manifest's content.");
}

}  // namespace kelp::python
