// EncryptionKey and keys files.
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <string>

#include "bindings.hpp"
#include "errors.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/keys_file.hpp"

namespace py = pybind11;

namespace kelp::python {

namespace {

// Views the Python bytes without copying and passes them to EncryptionKey::from_bytes as a byte
// span. Any exception it throws goes through rethrow_with with no file context and
// InvalidArgument::option, so a wrong length reaches Python as the option error the docstring
// names.
EncryptionKey key_from_bytes(const py::bytes& bytes) {
  const std::string_view view = bytes;
  try {
    return EncryptionKey::from_bytes(
        {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()});
  } catch (...) {
    rethrow_with({}, InvalidArgument::option);
  }
}

// Like key_from_bytes, but for hexadecimal text. The digits are not put into the error context, so
// the message cannot carry them.
EncryptionKey key_from_hex(const std::string& digits) {
  try {
    return EncryptionKey::from_hex(digits);
  } catch (...) {
    rethrow_with({}, InvalidArgument::option);
  }
}

// Runs with the GIL released because of the call guard in bind_keys, so it must touch no Python
// object. The path, as a string, becomes the file context of any error.
EncryptionKey read_keys(const std::filesystem::path& path) {
  try {
    return read_keys_file(path.string());
  } catch (...) {
    rethrow_with({.file = path.string()}, InvalidArgument::option);
  }
}

// Also runs without the GIL. The path is attached to whatever write_keys_file throws, including
// the refusal to replace an existing name.
void write_keys(const EncryptionKey& key, const std::filesystem::path& path) {
  try {
    write_keys_file(path.string(), key);
  } catch (...) {
    rethrow_with({.file = path.string()}, InvalidArgument::option);
  }
}

}  // namespace

// Only the two file calls release the GIL; the others stay short and hold it. __repr__ shows no
// key material, so printing a key does not leak it.
void bind_keys(py::module_& module) {
  py::class_<EncryptionKey>(module, "EncryptionKey",
                            "The 64-byte key of the entry cipher (AES-256-XTS): bytes 0..31 the "
                            "data key, 32..63 the tweak key.")
      .def_static("generate", &EncryptionKey::generate,
                  "A new key from OpenSSL's cryptographically secure generator.")
      .def_static("from_bytes", &key_from_bytes, py::arg("data"),
                  "The key of exactly 64 bytes; OptionError for any other length.")
      .def_static("from_hex", &key_from_hex, py::arg("digits"),
                  "The key of exactly 128 hexadecimal digits in either case; OptionError "
                  "otherwise (the message never shows the text).")
      .def_static("read_keys_file", &read_keys, py::arg("path"),
                  "The key of a keys file: its first 64 bytes, as `kelp_partition_gen encrypt "
                  "--inputkey` reads it. OptionError for a shorter file, FileError when it "
                  "cannot be read.",
                  py::call_guard<py::gil_scoped_release>())
      .def("write_keys_file", &write_keys, py::arg("path"),
           "Creates the keys file of this key at `path` (4096 bytes), readable by its owner only "
           "(0600). Never replaces anything: KeysFileExistsError when the name is taken.",
           py::call_guard<py::gil_scoped_release>())
      .def(
          "to_bytes",
          [](const EncryptionKey& key) {
            // Copies the key bytes into a new Python bytes object; the returned object does not
            // refer back to the key.
            const auto bytes = key.bytes();
            return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          },
          "The 64 key bytes. They are a secret.")
      .def("to_hex", &EncryptionKey::to_hex,
           "The 128 lower-case hexadecimal digits of the key. They are a secret.")
      .def(
          "__eq__",
          [](const EncryptionKey& key, const EncryptionKey& other) { return key == other; },
          py::arg("other"), py::is_operator())
      .def("__repr__", [](const EncryptionKey&) { return std::string("<kelp.EncryptionKey>"); });
}

}  // namespace kelp::python
