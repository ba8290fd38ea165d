// ImageBuilder and build_csv.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "errors.hpp"
#include "item_rows.hpp"
#include "kelp/csv_image.hpp"
#include "kelp/encoding.hpp"
#include "kelp/image_builder.hpp"
#include "kelp/image_file.hpp"
#include "kelp/image_sink.hpp"

namespace py = pybind11;

namespace kelp::python {

namespace {

// Exposes partition-image building to Python: an ImageBuilder class fed item by item, and
// build_csv for a whole CSV file. Builder pairs a library ImageBuilder with a BytesSink whose
// storage is a Python bytes object of the partition size, so finish() hands that object over
// without a copy. Each builder call holds the builder's mutex and runs through run(), which turns
// library exceptions into RaisedError carrying the item's key. The GIL is given up for values of
// at least 16 KiB, for finish, and once per 256 rows in add_many. build_csv fills a std::vector
// without the GIL, and to_bytes copies it into new bytes.
py::bytes to_bytes(const std::vector<std::uint8_t>& image) {
  return {reinterpret_cast<const char*>(image.data()), image.size()};
}

// Writes the image straight into the bytes object that finish() returns, so
// that a finished image is never copied. Nothing else sees the object before
// the image is whole, which is what lets the builder fill it without the GIL.
class BytesSink : public ImageSink {
 public:
  // With the GIL held. Uncommitted memory until the pages are written.
  void allocate(std::uint64_t size) {
    // PyBytes_FromStringAndSize takes a Py_ssize_t, so a larger size cannot be asked for.
    // std::bad_alloc passes through rethrow_with and the translator unchanged, which gives Python
    // a MemoryError.
    if (size > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    // A null source gives a bytes object of `size` unset bytes, and reinterpret_steal takes over
    // the new reference.
    image_ = py::reinterpret_steal<py::bytes>(
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    // A null result means Python has set MemoryError or a similar exception, which
    // error_already_set carries.
    if (!image_) throw py::error_already_set();
    data_ = {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(image_.ptr())),
             static_cast<std::size_t>(size)};
  }

  void write(std::span<const std::uint8_t> bytes) override {
    // The check is written as remaining room so that no sum can overflow. For example, with 8192
    // bytes and 8000 written, a 300-byte write is refused because 300 > 192. The logic_error
    // reaches Python as StateError through run().
    if (bytes.size() > data_.size() - written_) {
      throw std::logic_error("the image outgrew its partition");
    }
    std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(written_));
    written_ += bytes.size();
  }

  // The image once the builder has finished it.
  std::span<const std::uint8_t> image() const { return data_; }

  // With the GIL held, once: the caller owns the image from then on.
  py::bytes take() {
    // data_ is emptied so that image() no longer points into an object the caller now owns.
    data_ = {};
    return std::move(image_);
  }

 private:
  py::bytes image_{};
  // data_ points into the bytes object's own storage and stays valid only while image_ holds that
  // object; written_ counts bytes copied from its start.
  std::span<std::uint8_t> data_{};
  std::size_t written_ = 0;
};

// The builder with the image it fills in memory. Calls run without the GIL,
// one at a time per builder.
class Builder {
 public:
  // sink_ is declared before builder_, so it exists when make() hands the ImageBuilder a reference
  // to it. Anything ImageBuilder's constructor refuses raises before the bytes object is
  // allocated. pybind11 calls this with the GIL held, which allocate() needs.
  Builder(std::uint64_t size, int version, std::optional<EncryptionKey> key)
      : builder_(make(sink_, size, version, std::move(key))) {
    sink_.allocate(size);
  }

  void add_namespace(const std::string& name) {
    run({.key = name}, [&] { builder_.add_namespace(name); });
  }

  void add_integer(const std::string& key, const std::string& encoding_name,
                   const py::int_& value) {
    // The encoding is looked up and the Python int is converted outside run() and the lock, with
    // the GIL held, because integer_value calls the Python C API. Both throw RaisedError directly.
    const Encoding encoding = encoding_named(encoding_name, key);
    const IntegerValue integer = integer_value(key, encoding_name, encoding, value.ptr());
    run({.key = key}, [&] {
      // IntegerValue holds either std::int64_t or std::uint64_t, and visit picks the matching
      // add_integer overload.
      std::visit([&](auto number) { builder_.add_integer(key, encoding, number); }, integer);
    });
  }

  void add_string(const std::string& key, const std::string& text) {
    run({.key = key}, [&] { builder_.add_string(key, text); });
  }

  void add_binary(const std::string& key, std::span<const std::uint8_t> bytes) {
    // The span borrows the caller's buffer, which the binding keeps exported for the whole call
    // even when the GIL is released.
    run({.key = key}, [&] { builder_.add_binary(key, bytes); });
  }

  void add(const std::string& key, const std::string& encoding_name, const ValueView& value) {
    const Encoding encoding = encoding_named(encoding_name, key);
    run({.key = key}, [&] { builder_.add(key, encoding, value); });
  }

  // Stores the rows in order; the first refused one raises, naming its key
  // and row, with the rows before it stored and nothing of it.
  void add_rows(std::span<const ItemRow> rows) {
    // One lock covers the whole span, so no other thread's call lands between rows. add_many calls
    // this without the GIL.
    const std::lock_guard lock(mutex_);
    for (const ItemRow& row : rows) {
      try {
        add_row(row);
      } catch (...) {
        // row.index is the row's position across the whole iterable, not within this batch. The
        // key is copied because row.key views memory of a Python object.
        rethrow_with({.key = std::string(row.key), .row = row.index}, InvalidArgument::conversion);
      }
    }
  }

  // Without the GIL; take_image() then hands the image over.
  void finish(const std::optional<std::filesystem::path>& path) {
    run({}, [&] { builder_.finish(); });
    if (path) {
      // The file is written from the sink's memory, the same bytes take_image returns, and a
      // failure names the path.
      run({.file = path->string()}, [&] { write_image_file(path->string(), sink_.image()); });
    }
  }

  py::bytes take_image() {
    const std::lock_guard lock(mutex_);
    return sink_.take();
  }

  std::uint64_t partition_size() const { return builder_.partition_size(); }
  // Any version other than v1 reads as 2.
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
    // A bad version throws RaisedError here, which rethrow_with passes on unchanged.
    const BuildOptions options{size, format_version(version), std::move(key)};
    try {
      return ImageBuilder(sink, options);
    } catch (...) {
      // std::invalid_argument from the constructor reads as OptionError, since size and key are
      // options, not item values.
      rethrow_with({}, InvalidArgument::option);
    }
  }

  void add_row(const ItemRow& row) {
    // A Kind::value row carries either text or bytes in a ValueView, handled like add().
    switch (row.kind) {
      case ItemRow::Kind::name_space:
        builder_.add_namespace(row.key);
        return;
      case ItemRow::Kind::integer:
        std::visit([&](auto number) { builder_.add_integer(row.key, row.encoding, number); },
                   row.integer);
        return;
      case ItemRow::Kind::value:
        builder_.add(row.key, row.encoding, row.value);
        return;
    }
  }

  template <typename Call>
  void run(const Place& place, const Call& call) {
    // The lock serialises calls made from several Python threads while the GIL is released.
    const std::lock_guard lock(mutex_);
    try {
      call();
    } catch (...) {
      // Here std::invalid_argument means an item value that does not convert, so it reads as
      // ConversionError at `place`.
      rethrow_with(place, InvalidArgument::conversion);
    }
  }

  BytesSink sink_;
  ImageBuilder builder_;
  std::mutex mutex_;
};

// Items are stored without the GIL when their value is large enough for the
// work to outweigh giving the GIL up and taking it back; small items, the
// most common ones, keep it.
constexpr std::size_t RELEASE_GIL_FROM = std::size_t{16} * 1024;

// For example, a 20000-byte value yields an engaged guard and a 100-byte one yields none. The GIL
// stays released as long as the caller keeps the returned optional.
std::optional<py::gil_scoped_release> release_for(std::size_t value_size) {
  if (value_size < RELEASE_GIL_FROM) return std::nullopt;
  return std::optional<py::gil_scoped_release>(std::in_place);
}

// Rows are converted and stored this many at a time: the GIL is given up once
// per batch, and a long iterable is never held whole.
constexpr std::size_t ROWS_PER_BATCH = 256;

// `rows` as any object: py::iterable would make an iterator only to check it.
void add_many(Builder& builder, const py::object& rows) {
  // py::iter raises TypeError for an object that cannot be iterated.
  const py::iterator next = py::iter(rows);
  ItemRows batch;
  // PyObject_LengthHint returns the default 0 when no hint exists and -1 with an exception set on
  // failure.
  const Py_ssize_t hint = PyObject_LengthHint(rows.ptr(), 0);
  if (hint < 0) throw py::error_already_set();
  // A 10-row list reserves 10 slots, and a 1000-row list reserves 256.
  batch.reserve(std::min(static_cast<std::size_t>(hint), ROWS_PER_BATCH));
  std::size_t index = 0;
  bool more = true;
  while (more) {
    // A row that cannot be converted ends the batch before it: the rows
    // before it are stored as single calls would have stored them.
    std::exception_ptr refused;
    try {
      while (batch.size() < ROWS_PER_BATCH) {
        // PyIter_Next returns a new reference, or null at the end or on an error.
        const py::object row = py::reinterpret_steal<py::object>(PyIter_Next(next.ptr()));
        if (!row) {
          // An error from the iterator is raised only after the rows read before it are stored.
          if (PyErr_Occurred() != nullptr) throw py::error_already_set();
          more = false;
          break;
        }
        // append throws TypeError for a malformed row and RaisedError for a value that does not
        // convert. index keeps counting across batches.
        batch.append(row, index++);
      }
    } catch (...) {
      // The exception is kept so the rows already appended are still stored below.
      refused = std::current_exception();
    }
    {
      // ItemRows holds references to every row and borrowed buffer, so the views in batch.rows()
      // stay valid while the GIL is given up.
      const py::gil_scoped_release unlocked;
      builder.add_rows(batch.rows());
    }
    // The exception is rethrown once the GIL is back, after the earlier rows are stored.
    if (refused) std::rethrow_exception(refused);
    // clear drops Python references, so it runs here with the GIL held.
    batch.clear();
  }
}

std::vector<std::uint8_t> build_csv(const std::filesystem::path& csv_path, std::uint64_t size,
                                    int version, std::optional<EncryptionKey> key,
                                    const std::optional<std::filesystem::path>& cwd) {
  CsvImageOptions options{{size, format_version(version), std::move(key)}, {}};
  // For example, "data/items.csv" with no cwd reads `file` rows relative to "data".
  options.file_directory = cwd ? cwd->string() : csv_path.parent_path().string();
  std::vector<std::uint8_t> image;
  MemorySink sink(image);
  try {
    build_csv_image(csv_path.string(), sink, options);
  } catch (const CsvBuildError&) {
    // CsvBuildError passes unchanged so the translator can raise it with its own file, line,
    // column and key.
    throw;
  } catch (...) {
    // Other failures carry only the CSV path as their place.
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
            // borrowed is declared before unlocked and is therefore destroyed after it. The GIL is
            // back before PyBuffer_Release runs.
            const BorrowedBytes borrowed(data.ptr());
            const std::span<const std::uint8_t> bytes = borrowed.bytes();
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
            // A str is copied to UTF-8 with the GIL held, and the builder then sees a text view of
            // that copy.
            if (py::isinstance<py::str>(value)) {
              const std::string text = value.cast<std::string>();
              const std::optional<py::gil_scoped_release> unlocked = release_for(text.size());
              builder.add(key, encoding, ValueView::text(text));
              return;
            }
            // Any other object must export a buffer, or BorrowedBytes raises Python's error for
            // it.
            const BorrowedBytes borrowed(value.ptr());
            const std::span<const std::uint8_t> bytes = borrowed.bytes();
            const std::optional<py::gil_scoped_release> unlocked = release_for(bytes.size());
            builder.add(key, encoding, ValueView::bytes(bytes));
          },
          py::arg("key"), py::arg("encoding"), py::arg("value"),
          "A value converted by its encoding (any letter case) as the generator converts a "
          "CSV field (str) or a file's content (bytes): add('n', 'u32', '42'), "
          "add('mac', 'hex2bin', '0a0b0c').")
      .def("add_many", &add_many, py::arg("rows"),
           "Adds rows in order, as the single calls would, in one call: (\"namespace\", name) "
           "as add_namespace(name); (key, encoding, value) with an int value as "
           "add_integer(key, encoding, value), with a str or bytes-like value as "
           "add(key, encoding, value), so (key, \"string\", text) is add_string(key, text) and "
           "(key, \"binary\", data) is add_binary(key, data). The first refused row raises "
           "what its single call raises, with its index in `row` (from 0): the rows before it "
           "stay added and it leaves no trace, as with single calls. TypeError for an object "
           "that is no such tuple, with the rows before it added.")
      .def(
          "finish",
          [](Builder& builder, const std::optional<std::filesystem::path>& path) {
            {
              // The release scope ends before take_image, so the returned bytes object is handed
              // over with the GIL held.
              const py::gil_scoped_release unlocked;
              builder.finish(path);
            }
            return builder.take_image();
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
          // The whole CSV build runs without the GIL, and to_bytes copies the finished vector once
          // the GIL is back.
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
