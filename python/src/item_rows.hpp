// The rows of ImageBuilder.add_many, converted from Python objects while the
// GIL is held so that the builder can store them without it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "kelp/encoding.hpp"
#include "kelp/image_builder.hpp"

namespace kelp::python {

using IntegerValue = std::variant<std::int64_t, std::uint64_t>;

// The encoding called `name`, in any letter case; InputError naming `key` otherwise.
Encoding encoding_named(std::string_view name, std::string_view key);

// A Python int as the value of `key` under `encoding` (called `name`):
// InputError for an encoding that is not an integer one, RangeError beyond 64 bits.
IntegerValue integer_value(std::string_view key, std::string_view name, Encoding encoding,
                           PyObject* value);

// The bytes of a bytes-like object, exported until destroyed so that the
// object cannot be resized meanwhile. Raises TypeError for an object that is
// not bytes-like, BufferError for a view that is not contiguous.
class BorrowedBytes {
 public:
  explicit BorrowedBytes(PyObject* object);
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_->buf), static_cast<std::size_t>(view_->len)};
  }

 private:
  struct Release {
    void operator()(Py_buffer* view) const;
  };
  std::unique_ptr<Py_buffer, Release> view_;
};

// One row: a namespace declaration, an integer, or a value converted by its
// encoding. `key` is the namespace's name in a declaration.
struct ItemRow {
  enum class Kind : std::uint8_t { name_space, integer, value };
  Kind kind = Kind::value;
  std::size_t index = 0;  // the row's place among all the rows given, from 0
  std::string_view key{};
  Encoding encoding{};
  IntegerValue integer{};
  ValueView value = ValueView::text({});
};

// Rows whose text and bytes are borrowed from the Python objects they came
// from, which it keeps alive (and buffers exported) until cleared. Append and
// clear with the GIL held; rows() can be read without it.
class ItemRows {
 public:
  // Converts `row`, number `index`. Throws RaisedError for a value the row
  // cannot have (with its key and index), pybind11::type_error for an object
  // that is no row.
  void append(const pybind11::handle& row, std::size_t index);
  void clear();
  void reserve(std::size_t rows);
  std::span<const ItemRow> rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }

 private:
  std::string_view text_of(PyObject* text, std::size_t index, const char* what);
  ValueView value_of(PyObject* value, std::size_t index);

  std::vector<ItemRow> rows_;
  std::vector<pybind11::object> owners_;
  std::vector<BorrowedBytes> buffers_;
};

}  // namespace kelp::python
