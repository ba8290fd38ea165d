// ImageBuilder and build_csv.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "errors.hpp"
#include "kelp/csv_image.hpp"
#include "kelp/encoding.hpp"
#include "kelp/image_builder.hpp"
#include "kelp/image_file.hpp"
#include "kelp/image_sink.hpp"

namespace py = pybind11;

namespace kelp::python {

namespace {

py::bytes to_bytes(const std::vector<std::uint8_t>& image) {
  return {reinterpret_cast<const char*>(image.data()), image.size()};
}

Encoding encoding_named(const std::string& name, const std::string& key) {
  const std::optional<Encoding> encoding = parse_encoding(name);
  if (!encoding) {
    throw RaisedError{
        "InputError", "encoding `" + name + "` is not one the format knows", {.key = key}};
  }
  return *encoding;
}

constexpr std::uint64_t RESERVED_IMAGE_SIZE = 64 << 20;

// The builder with the image it fills in memory. Calls run without the GIL,
// one at a time per builder.
class Builder {
 public:
  Builder(std::uint64_t size, int version, std::optional<EncryptionKey> key)
      : builder_(make(sink_, size, version, std::move(key))) {
    // The image grows to the partition size: one allocation for the common sizes.
    if (size <= RESERVED_IMAGE_SIZE) image_.reserve(size);
  }

  void add_namespace(const std::string& name) {
    run({.key = name}, [&] { builder_.add_namespace(name); });
  }

  void add_integer(const std::string& key, const std::string& encoding_name,
                   const py::int_& value) {
    const Encoding encoding = encoding_named(encoding_name, key);
    if (!is_integer(encoding)) {
      throw RaisedError{"InputError",
                        "encoding `" + encoding_name + "` is not an integer encoding",
                        {.key = key}};
    }
    // Python integers have no bound; the encodings stop at 64 bits.
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) {
      run({.key = key}, [&] { builder_.add_integer(key, encoding, std::int64_t{small}); });
      return;
    }
    const unsigned long long large = PyLong_AsUnsignedLongLong(value.ptr());
    if (overflow < 0 || PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      throw RaisedError{"RangeError",
                        "value " +
                            py::str(static_cast<const py::handle&>(value)).cast<std::string>() +
                            " of key `" + key + "` is out of the range of " + encoding_name,
                        {.key = key}};
    }
    run({.key = key}, [&] { builder_.add_integer(key, encoding, std::uint64_t{large}); });
  }

  void add_string(const std::string& key, const std::string& text) {
    run({.key = key}, [&] { builder_.add_string(key, text); });
  }

  void add_binary(const std::string& key, std::span<const std::uint8_t> bytes) {
    run({.key = key}, [&] { builder_.add_binary(key, bytes); });
  }

  void add(const std::string& key, const std::string& encoding_name, const ValueView& value) {
    const Encoding encoding = encoding_named(encoding_name, key);
    run({.key = key}, [&] { builder_.add(key, encoding, value); });
  }

  std::vector<std::uint8_t> finish(const std::optional<std::filesystem::path>& path) {
    run({}, [&] { builder_.finish(); });
    if (path) {
      run({.file = path->string()}, [&] { write_image_file(path->string(), image_); });
    }
    return std::move(image_);
  }

  std::uint64_t partition_size() const { return builder_.partition_size(); }
  int version() const { return builder_.version() == FormatVersion::v1 ? 1 : 2; }
  bool finished() {
    const std::lock_guard lock(mutex_);
    return builder_.finished();
  }
  std::vector<std::uint8_t> page_fill() {
    const std::lock_guard lock(mutex_);
    return builder_.page_fill();
  }

 private:
  static ImageBuilder make(ImageSink& sink, std::uint64_t size, int version,
                           std::optional<EncryptionKey> key) {
    const BuildOptions options{size, format_version(version), std::move(key)};
    try {
      return ImageBuilder(sink, options);
    } catch (...) {
      rethrow_with({}, InvalidArgument::option);
    }
  }

  template <typename Call>
  void run(const Place& place, const Call& call) {
    const std::lock_guard lock(mutex_);
    try {
      call();
    } catch (...) {
      rethrow_with(place, InvalidArgument::conversion);
    }
  }

  std::vector<std::uint8_t> image_;
  MemorySink sink_{image_};
  ImageBuilder builder_;
  std::mutex mutex_;
};

// Items are stored without the GIL when their value is large enough for the
// work to outweigh giving the GIL up and taking it back; small items, the
// most common ones, keep it.
constexpr std::size_t RELEASE_GIL_FROM = 16 * 1024;

std::optional<py::gil_scoped_release> release_for(std::size_t value_size) {
  if (value_size < RELEASE_GIL_FROM) return std::nullopt;
  return std::optional<py::gil_scoped_release>(std::in_place);
}

std::span<const std::uint8_t> bytes_of(const py::buffer_info& info) {
  return {static_cast<const std::uint8_t*>(info.ptr),
          static_cast<std::size_t>(info.size * info.itemsize)};
}

std::vector<std::uint8_t> build_csv(const std::filesystem::path& csv_path, std::uint64_t size,
                                    int version, std::optional<EncryptionKey> key,
                                    const std::optional<std::filesystem::path>& cwd) {
  CsvImageOptions options{{size, format_version(version), std::move(key)}, {}};
  options.file_directory = cwd ? cwd->string() : csv_path.parent_path().string();
  std::vector<std::uint8_t> image;
  MemorySink sink(image);
  try {
    build_csv_image(csv_path.string(), sink, options);
  } catch (const CsvBuildError&) {
    throw;
  } catch (...) {
    rethrow_with({.file = csv_path.string()}, InvalidArgument::option);
  }
  return image;
}

}  // namespace

void bind_builder(py::module_& module) {
  py::class_<Builder>(module, "ImageBuilder",
                      "Builds one partition image in memory, item by item, in the order items "
                      "are added. A refused item raises and leaves the builder as it was.")
      .def(py::init<std::uint64_t, int, std::optional<EncryptionKey>>(), py::arg("size"),
           py::arg("version") = 2, py::arg("key") = py::none(),
           "`size`: the whole partition in bytes, a multiple of 4096 of at least two pages (the "
           "last page is reserved). `version`: format version 1 or 2. `key`: an EncryptionKey "
           "to encrypt every written entry with.")
      .def("add_namespace", &Builder::add_namespace, py::arg("name"),
           "Declares the namespace `name`; the items added after it belong to it.")
      .def("add_integer", &Builder::add_integer, py::arg("key"), py::arg("encoding"),
           py::arg("value"),
           "An integer under one of u8, i8, u16, i16, u32, i32, u64, i64. RangeError outside "
           "the encoding's range.")
      .def("add_string", &Builder::add_string, py::arg("key"), py::arg("text"),
           "Text stored as UTF-8 with a terminating zero byte (at most 1983 bytes).")
      .def(
          "add_binary",
          [](Builder& builder, const std::string& key, const py::buffer& data) {
            const py::buffer_info info = data.request();
            const std::span<const std::uint8_t> bytes = bytes_of(info);
            const std::optional<py::gil_scoped_release> unlocked = release_for(bytes.size());
            builder.add_binary(key, bytes);
          },
          py::arg("key"), py::arg("data"),
          "Bytes as they are: one item of at most 1984 bytes in a version-1 image, chunks over "
          "pages in a version-2 image.")
      .def(
          "add",
          [](Builder& builder, const std::string& key, const std::string& encoding,
             const py::object& value) {
            if (py::isinstance<py::str>(value)) {
              const std::string text = value.cast<std::string>();
              const std::optional<py::gil_scoped_release> unlocked = release_for(text.size());
              builder.add(key, encoding, ValueView::text(text));
              return;
            }
            const py::buffer_info info = value.cast<py::buffer>().request();
            const std::span<const std::uint8_t> bytes = bytes_of(info);
            const std::optional<py::gil_scoped_release> unlocked = release_for(bytes.size());
            builder.add(key, encoding, ValueView::bytes(bytes));
          },
          py::arg("key"), py::arg("encoding"), py::arg("value"),
          "A value converted by its encoding (any letter case) as the generator converts a "
          "CSV field (str) or a file's content (bytes): add('n', 'u32', '42'), "
          "add('mac', 'hex2bin', '0a0b0c').")
      .def(
          "finish",
          [](Builder& builder, const std::optional<std::filesystem::path>& path) {
            std::vector<std::uint8_t> image;
            {
              const py::gil_scoped_release unlocked;
              image = builder.finish(path);
            }
            return to_bytes(image);
          },
          py::arg("path") = py::none(),
          "Completes the image and returns its bytes, exactly the partition size. With `path`, "
          "also writes them there as the generator writes an image: beside it first, then "
          "renamed into place; a keys file is never replaced.")
      .def_property_readonly("partition_size", &Builder::partition_size,
                             "The whole partition in bytes.")
      .def_property_readonly("version", &Builder::version, "The format version, 1 or 2.")
      .def_property_readonly("finished", &Builder::finished, "Whether finish() has run.")
      .def_property_readonly("page_fill", &Builder::page_fill,
                             "Entries written in each page started so far, in page order.");

  module.def(
      "build_csv",
      [](const std::filesystem::path& csv_path, std::uint64_t size, int version,
         std::optional<EncryptionKey> key, const std::optional<std::filesystem::path>& cwd) {
        std::vector<std::uint8_t> image;
        {
          const py::gil_scoped_release unlocked;
          image = build_csv(csv_path, size, version, std::move(key), cwd);
        }
        return to_bytes(image);
      },
      py::arg("csv_path"), py::arg("size"), py::arg("version") = 2, py::arg("key") = py::none(),
      py::arg("cwd") = py::none(),
      "The image of a CSV file in the generator's format, byte for byte as "
      "`kelp_partition_gen generate` (or `encrypt`, with `key`) makes it. `file` rows are read "
      "relative to the CSV file's directory, or to `cwd` when given. Errors carry the file, "
      "line and key of the row.");
}

}  // namespace kelp::python
