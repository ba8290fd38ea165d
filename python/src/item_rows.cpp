/*
 * Converts Python objects into what the builder takes, without copying their data. encoding_named
 * and integer_value throw RaisedError for an unknown encoding or an int outside 64 bits.
 * BorrowedBytes keeps a buffer exported until it is destroyed. ItemRows turns each row tuple into
 * an ItemRow of views into Python objects, and keeps a reference to every accepted tuple and every
 * borrowed buffer until clear(). This lets add_many store the rows without the GIL. A malformed
 * row raises TypeError naming its index, and a value that does not convert raises RaisedError with
 * the row set.
 */
#include "item_rows.hpp"

#include <optional>
#include <string>

#include "errors.hpp"

namespace py = pybind11;

namespace kelp::python {

Encoding encoding_named(std::string_view name, std::string_view key) {
  const std::optional<Encoding> encoding = parse_encoding(name);
  if (!encoding) {
    throw RaisedError{"InputError",
                      "encoding `" + std::string(name) + "` is not one the format knows",
                      {.key = std::string(key)}};
  }
  return *encoding;
}

IntegerValue integer_value(std::string_view key, std::string_view name, Encoding encoding,
                           PyObject* value) {
  if (!is_integer(encoding)) {
    throw RaisedError{"InputError",
                      "encoding `" + std::string(name) + "` is not an integer encoding",
                      {.key = std::string(key)}};
  }
  // Python integers have no bound; the encodings stop at 64 bits.
  int overflow = 0;
  // overflow becomes +1 or -1 when the int lies beyond long long, and 0 when it fits.
  const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow == 0) return std::int64_t{small};
  // Only positive overflow can still fit. For example, 2**63 gives 9223372036854775808, while
  // 2**64 makes PyLong_AsUnsignedLongLong set OverflowError.
  const unsigned long long large = PyLong_AsUnsignedLongLong(value);
  // A value below -2**63 is always out of range, and any error left by the unsigned conversion is
  // cleared before RangeError is thrown.
  if (overflow < 0 || PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw RaisedError{"RangeError",
                      "value " + py::str(py::handle(value)).cast<std::string>() + " of key `" +
                          std::string(key) + "` is out of the range of " + std::string(name),
                      {.key = std::string(key)}};
  }
  return std::uint64_t{large};
}

BorrowedBytes::BorrowedBytes(PyObject* object) : view_(new Py_buffer{}) {
  // PyBUF_SIMPLE asks for one contiguous block of bytes, and exporters that cannot give one fail
  // here.
  if (PyObject_GetBuffer(object, view_.get(), PyBUF_SIMPLE) != 0) {
    // Nothing was exported: the view is freed without being released.
    delete view_.release();  // NOLINT(cppcoreguidelines-owning-memory)
    throw py::error_already_set();
  }
}

void BorrowedBytes::Release::operator()(Py_buffer* view) const {
  // PyBuffer_Release needs the GIL, so a BorrowedBytes must be destroyed with it held.
  PyBuffer_Release(view);
  delete view;  // NOLINT(cppcoreguidelines-owning-memory): allocated by BorrowedBytes
}

namespace {

[[noreturn]] void not_a_row(std::size_t index, const std::string& why) {
  throw py::type_error("row " + std::to_string(index) + " " + why +
                       "; a row is (\"namespace\", name) or (key, encoding, value)");
}

}  // namespace

std::string_view ItemRows::text_of(PyObject* text, std::size_t index, const char* what) {
  if (PyUnicode_Check(text) == 0)
    not_a_row(index, std::string("has a ") + what + " that is no str");
  // Most keys and encodings are ASCII: their characters are their UTF-8.
  if (PyUnicode_IS_COMPACT_ASCII(text) != 0) {
    return {static_cast<const char*>(PyUnicode_DATA(text)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
  }
  Py_ssize_t size = 0;
  // The UTF-8 form is cached inside the str, so this view also lives as long as the str. It fails
  // for text holding lone surrogates.
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    PyErr_Clear();
    not_a_row(index, std::string("has a ") + what + " that is not UTF-8 text");
  }
  return {data, static_cast<std::size_t>(size)};
}

ValueView ItemRows::value_of(PyObject* value, std::size_t index) {
  // str is tested first, then bytes, whose storage is viewed directly. Any other object that
  // exports a buffer is borrowed and kept in buffers_ until clear().
  if (PyUnicode_Check(value) != 0) return ValueView::text(text_of(value, index, "value"));
  if (PyBytes_Check(value) != 0) {
    return ValueView::bytes({reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(value)),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(value))});
  }
  if (PyObject_CheckBuffer(value) == 0) {
    not_a_row(index, "has a value that is no int, str or bytes-like object");
  }
  return ValueView::bytes(buffers_.emplace_back(value).bytes());
}

void ItemRows::append(const py::handle& row, std::size_t index) {
  if (PyTuple_Check(row.ptr()) == 0) not_a_row(index, "is no tuple");
  const Py_ssize_t fields = PyTuple_GET_SIZE(row.ptr());
  ItemRow item;
  item.index = index;
  if (fields == 2) {
    // A two-field row is only a namespace declaration.
    if (text_of(PyTuple_GET_ITEM(row.ptr(), 0), index, "first field") != "namespace") {
      not_a_row(index, "has two fields but does not start with \"namespace\"");
    }
    item.kind = ItemRow::Kind::name_space;
    item.key = text_of(PyTuple_GET_ITEM(row.ptr(), 1), index, "namespace name");
  } else if (fields == 3) {
    item.key = text_of(PyTuple_GET_ITEM(row.ptr(), 0), index, "key");
    const std::string_view encoding = text_of(PyTuple_GET_ITEM(row.ptr(), 1), index, "encoding");
    PyObject* value = PyTuple_GET_ITEM(row.ptr(), 2);
    try {
      item.encoding = encoding_named(encoding, item.key);
      if (PyLong_Check(value) != 0) {
        item.kind = ItemRow::Kind::integer;
        item.integer = integer_value(item.key, encoding, item.encoding, value);
      } else {
        item.value = value_of(value, index);
      }
    } catch (RaisedError& refused) {
      // Conversion failures gain the row index here. The TypeError from not_a_row names the row in
      // its message instead.
      refused.place.row = index;
      throw;
    }
  } else {
    // For example, a 4-tuple at index 7 raises "row 7 has 4 fields; …".
    not_a_row(index, "has " + std::to_string(fields) + " fields");
  }
  // The tuple is kept alive so the views into its items stay valid. It is recorded only once the
  // row is fully accepted, so a refused row adds nothing.
  owners_.push_back(py::reinterpret_borrow<py::object>(row));
  rows_.push_back(item);
}

void ItemRows::reserve(std::size_t rows) {
  rows_.reserve(rows);
  owners_.reserve(rows);
}

// Dropping the held references needs the GIL.
void ItemRows::clear() {
  rows_.clear();
  buffers_.clear();
  owners_.clear();
}

}  // namespace kelp::python
