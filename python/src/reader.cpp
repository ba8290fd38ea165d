// Reading images back: read, verify, diff. An image is bytes or a path; with
// a key it is decrypted first, and a key under which no written entry
// verifies is refused (WrongKeyError) rather than read as garbage.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "errors.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_diff.hpp"
#include "kelp/reader_verify.hpp"
#include "kelp/reader_written_entries.hpp"

namespace py = pybind11;

namespace kelp::python {

namespace {

// The largest image read: the largest partition the tools make.
constexpr std::uintmax_t MAX_IMAGE_SIZE = std::uintmax_t{1} << 32;

// An image's bytes (decrypted when a key was given) and what they say.
struct Image {
  // The image as given, or after this file's load() has decrypted it in place.
  std::vector<std::uint8_t> bytes;
  // Set only when the image came from a path; it is the file context of every error about this
  // image.
  std::optional<std::string> file;
  // Result of sample_written_entries: set when the image has written entries and none of them
  // verifies. load() refuses such an image only when a key was given. require_content refuses it
  // for diff, and the Python Image exposes it.
  bool none_verify = false;
};

// The content is shared by the values read from it: their bytes lie in it.
struct Read {
  // Kept so the Python Image can still report none_verify after parsing.
  std::shared_ptr<const Image> image;
  ImageView view;
  // Shared rather than owned so that each Value made by values_of can hold the same Content.
  std::shared_ptr<const Content> content;
};

// One record with the content its value lies in.
struct Value {
  Record record;
  // Holding the content keeps the record's value bytes valid even after the Read that produced it
  // is gone.
  std::shared_ptr<const Content> content;
};

// One change, its values already converted while both contents were alive.
struct Change {
  ContentChange::Kind kind = ContentChange::Kind::changed;
  // Already Python objects, so a Change needs neither Content once diff_any returns. The namespace
  // is None when the change has no namespace name.
  py::object ns;
  py::object key;
  py::object before;
  py::object after;
};

// Objects that are bytes, bytearray or memoryview are copied through the buffer protocol while the
// GIL is held (size × itemsize bytes). Anything else is cast to a path, and pybind11 raises if
// that fails. For a path, `file` is set and the GIL is released before any file I/O.
std::vector<std::uint8_t> image_bytes(const py::object& image, std::optional<std::string>& file) {
  if (py::isinstance<py::bytes>(image) || py::isinstance<py::bytearray>(image) ||
      py::isinstance<py::memoryview>(image)) {
    const py::buffer_info info = image.cast<py::buffer>().request();
    const auto* data = static_cast<const std::uint8_t*>(info.ptr);
    return {data, data + info.size * info.itemsize};
  }
  const auto path = image.cast<std::filesystem::path>();
  file = path.string();
  // From here on no Python object is touched; `file` is a plain std::optional<std::string>.
  const py::gil_scoped_release unlocked;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // If file_size fails, the error is dropped and opening the stream decides. The limit is 2^32
  // bytes, so a file of exactly 4 GiB is still read.
  if (!error && size > MAX_IMAGE_SIZE) {
    throw RaisedError{
        "FileError", "image file `" + *file + "` is larger than 4 GiB", {.file = file}};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RaisedError{"FileError", "cannot read image file `" + *file + "`", {.file = file}};
  // Reads the whole stream into the vector byte by byte through istreambuf_iterator.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Copies or reads the image bytes first, with the GIL held for the buffer case. Decryption and
// sampling then run without it. Decryption works in place and keeps trailing bytes; its failures
// are rethrown with the file as option errors. Without a key, none_verify is only recorded, so
// read and verify still accept an encrypted image read in the clear.
std::shared_ptr<Image> load(const py::object& source, const std::optional<EncryptionKey>& key) {
  auto image = std::make_shared<Image>();
  image->bytes = image_bytes(source, image->file);
  const py::gil_scoped_release unlocked;
  try {
    if (key) decrypt_image(image->bytes, *key, TrailingBytes::kept);
  } catch (...) {
    rethrow_with({.file = image->file}, InvalidArgument::option);
  }
  const WrittenSample sample = sample_written_entries(image->bytes);
  image->none_verify = sample.none_verify();
  // For example, a plain image decrypted under a key turns every written entry into noise. No CRC
  // then verifies, sample.failed counts them all, and the image is refused.
  if (key && image->none_verify) {
    throw RaisedError{"WrongKeyError",
                      "none of the image's " + std::to_string(sample.failed) +
                          " written entries verifies under the key: it is another image's key, "
                          "or the image is not encrypted",
                      {.file = image->file}};
  }
  return image;
}

// Content is what diff compares: an image of which nothing verifies has none.
void require_content(const Image& image) {
  // Used only by diff: read and verify accept an image of which nothing verifies, but its content
  // would be empty and every value would show as removed or added.
  if (!image.none_verify) return;
  throw RaisedError{"WrongKeyError",
                    "no written entry of the image verifies, so it holds no value to compare; if "
                    "it is encrypted, give its key",
                    {.file = image.file}};
}

py::object text_or_bytes(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(decoded);
}

// A value as Python has it: int, str (a string without its zero byte, when
// it is UTF-8) or bytes.
py::object python_value(const Record& record, const RecordValue& value) {
  // The integer alternatives are tried before the byte span; whichever one the variant holds
  // becomes a Python int.
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return py::int_(*u);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return py::int_(*i);
  auto bytes = std::get<std::span<const std::uint8_t>>(value);
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  // For SZ only one trailing zero byte is dropped and the rest is decoded strictly. For example,
  // "ab\0" gives "ab". "\xff\0" fails to decode; its Python error is cleared and the value falls
  // through to bytes.
  if (record.type == ItemType::SZ) {
    std::size_t size = bytes.size();
    if (size > 0 && data[size - 1] == '\0') --size;
    PyObject* decoded = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
    if (decoded != nullptr) return py::reinterpret_steal<py::object>(decoded);
    PyErr_Clear();
  }
  // Uses the full size, so a string that is not UTF-8 keeps its zero byte: "\xff\0" gives
  // b"\xff\x00".
  return py::bytes(data, bytes.size());
}

// Works on raw page items rather than verified records. Integers become int, and StoredData bytes
// are returned as stored. Any other alternative gives None.
py::object item_value(const Item& item) {
  if (const auto* u = std::get_if<std::uint64_t>(&item.value)) return py::int_(*u);
  if (const auto* i = std::get_if<std::int64_t>(&item.value)) return py::int_(*i);
  if (const auto* data = std::get_if<StoredData>(&item.value)) {
    return py::bytes(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size());
  }
  return py::none();
}

// All three blob item types share the name "blob". The return after the switch covers type values
// outside the listed enumerators.
const char* record_type(const Record& record) {
  switch (record.type) {
    case ItemType::U8:
      return "u8";
    case ItemType::I8:
      return "i8";
    case ItemType::U16:
      return "u16";
    case ItemType::I16:
      return "i16";
    case ItemType::U32:
      return "u32";
    case ItemType::I32:
      return "i32";
    case ItemType::U64:
      return "u64";
    case ItemType::I64:
      return "i64";
    case ItemType::SZ:
      return "string";
    case ItemType::BLOB:
    case ItemType::BLOB_DATA:
    case ItemType::BLOB_IDX:
      return "blob";
  }
  return "blob";
}

// None when the content has no declaration for the index.
py::object namespace_name(const Content& content, std::uint8_t index) {
  const Namespace* found = content.find_namespace(index);
  return found == nullptr ? py::none() : text_or_bytes(found->name);
}

// load() may already raise, for example WrongKeyError. The page view and the content are both
// parsed from the same bytes with the GIL released.
Read read_any(const py::object& source, const std::optional<EncryptionKey>& key) {
  Read result{load(source, key), {}, {}};
  const py::gil_scoped_release unlocked;
  result.view = read_image(result.image->bytes);
  result.content = std::make_shared<const Content>(read_content(result.image->bytes));
  return result;
}

// Each Value shares the Content, so the Python values stay readable after the Image object is
// dropped.
py::list values_of(const Read& read) {
  py::list values;
  for (const Record& record : read.content->records()) values.append(Value{record, read.content});
  return values;
}

// Only records of current standing are kept, grouped by namespace name. Records under different
// indices whose names are equal, or that all map to None, land in one inner dict.
py::dict namespaces_of(const Read& read) {
  // Namespace name (None for index 0 and undeclared indices) -> key -> current value.
  py::dict result;
  const Content& content = *read.content;
  for (const Record& record : content.records()) {
    if (record.standing != Standing::current) continue;
    const py::object name = namespace_name(content, record.ns);
    // result[name] is cast to a py::dict that refers to the stored dict, so assigning into `keys`
    // fills `result` itself.
    if (!result.contains(name)) result[name] = py::dict();
    py::dict keys = result[name];
    keys[text_or_bytes(record.key)] = python_value(record, content.value(record));
  }
  return result;
}

// The image is loaded with the GIL held, then verified without it. `generator` selects
// VerifyMode::generator, which holds the image to what the generator writes; otherwise the device
// mode is used.
std::vector<Finding> verify_any(const py::object& source, const std::optional<EncryptionKey>& key,
                                bool generator) {
  const std::shared_ptr<const Image> image = load(source, key);
  const py::gil_scoped_release unlocked;
  VerifyOptions options;
  options.mode = generator ? VerifyMode::generator : VerifyMode::device;
  return verify_image(image->bytes, options);
}

// None for the side a change lacks: the before side of an addition, the after side of a removal.
py::object side(const std::optional<ChangedValue>& value) {
  return value ? python_value(value->record, value->value) : py::none();
}

// A per-image key wins over the shared one. For example, key=K and key_b=L decrypt `a` with K and
// `b` with L. Each image is loaded and checked before the next, so a refusal of `a` stops the call
// before `b` is read. Both contents must stay alive until the loop below has converted every
// value, because the changes' values lie in them.
std::vector<Change> diff_any(const py::object& a, const py::object& b,
                             const std::optional<EncryptionKey>& key,
                             const std::optional<EncryptionKey>& key_a,
                             const std::optional<EncryptionKey>& key_b) {
  // Tests whether the optional holds a key; an empty key_a falls back to `key`, which may itself
  // be empty.
  const std::shared_ptr<const Image> first = load(a, key_a ? key_a : key);
  require_content(*first);
  const std::shared_ptr<const Image> second = load(b, key_b ? key_b : key);
  require_content(*second);
  Content before;
  Content after;
  std::vector<ContentChange> changes;
  {
    const py::gil_scoped_release unlocked;
    before = read_content(first->bytes);
    after = read_content(second->bytes);
    changes = diff_content(before, after);
  }
  std::vector<Change> result;
  result.reserve(changes.size());
  for (const ContentChange& change : changes) {
    // A change without a namespace name gets None.
    result.push_back({change.kind, change.ns ? text_or_bytes(*change.ns) : py::none(),
                      text_or_bytes(change.key), side(change.before), side(change.after)});
  }
  return result;
}

// Registers the raw page classes. Each property converts the stored field on access, and keys go
// through text_or_bytes, so a key that is not UTF-8 still reads.
void bind_pages(py::module_& module) {
  py::class_<Item>(module, "Item", "One item of a page, found at its header entry.")
      .def_readonly("page", &Item::page, "Its page's position in the image.")
      .def_readonly("entry", &Item::entry, "Its header entry, 0..125.")
      .def_readonly("offset", &Item::offset, "The header entry's offset in the image.")
      .def_property_readonly(
          "state", [](const Item& i) { return to_string(i.state); },
          "'written', 'erased', 'empty' or 'illegal'.")
      .def_readonly("namespace", &Item::ns, "The namespace index.")
      .def_property_readonly(
          "type",
          [](const Item& i) -> py::object {
            // type_name gives nullptr for a type code it does not know, which becomes None.
            const char* name = type_name(i.type_code);
            return name == nullptr ? py::object(py::none()) : py::object(py::str(name));
          },
          "'U8' .. 'BLOB_IDX'; None for an unknown type code.")
      .def_readonly("type_code", &Item::type_code, "The type code as stored.")
      .def_readonly("span", &Item::span, "Entries the item claims, as stored.")
      .def_readonly("chunk_index", &Item::chunk_index, "The chunk index as stored.")
      .def_property_readonly(
          "key", [](const Item& i) { return text_or_bytes(i.key.view()); },
          "The key (bytes that are not UTF-8 as surrogate escapes).")
      .def_property_readonly("crc_good", &Item::crc_good, "Whether the entry CRC matches.")
      .def_property_readonly("value", &item_value,
                             "int for integers, bytes for strings and blob data (as stored, "
                             "unchecked), None otherwise.");

  // The Page lambdas reach into the page header; items are converted to a list of Item on each
  // access.
  py::class_<PageView>(module, "Page", "One page of an image.")
      .def_readonly("index", &PageView::index, "Its position in the image.")
      .def_readonly("offset", &PageView::offset, "Its offset in the image.")
      .def_property_readonly(
          "state", [](const PageView& p) { return to_string(p.state); },
          "'unstarted', 'ACTIVE', 'FULL', 'beyond FULL' or 'invalid'.")
      .def_property_readonly(
          "sequence", [](const PageView& p) { return p.header.sequence; }, "Its sequence number.")
      .def_property_readonly(
          "version", [](const PageView& p) { return p.header.version; }, "Its version byte.")
      .def_property_readonly(
          "header_crc_good", [](const PageView& p) { return p.header.crc_good(); },
          "Whether the header CRC matches.")
      .def_readonly("blank", &PageView::blank, "All 4096 bytes are 0xFF.")
      .def_readonly("items", &PageView::items, "Items in entry order.");
}

// Value properties build their Python objects on each access from the shared Content rather than
// caching them.
void bind_content(py::module_& module) {
  py::class_<Value>(module, "Value", "One stored value of a key, with its standing.")
      .def_property_readonly(
          "key", [](const Value& v) { return text_or_bytes(v.record.key.view()); }, "The key.")
      .def_property_readonly(
          "namespace_index", [](const Value& v) { return v.record.ns; }, "The namespace index.")
      .def_property_readonly(
          "namespace", [](const Value& v) { return namespace_name(*v.content, v.record.ns); },
          "The namespace's name; None for index 0 or an undeclared index.")
      .def_property_readonly(
          "type", [](const Value& v) { return record_type(v.record); },
          "'u8' .. 'i64', 'string' or 'blob'.")
      .def_property_readonly(
          "value",
          [](const Value& v) { return python_value(v.record, v.content->value(v.record)); },
          "int, str (a string without its zero byte) or bytes (blobs, and strings that are not "
          "UTF-8).")
      .def_property_readonly(
          "standing", [](const Value& v) { return to_string(v.record.standing); },
          "'current', 'older' (a later copy follows) or 'erased'.")
      .def_property_readonly(
          "page", [](const Value& v) { return v.record.page; },
          "The page of its header (index) entry.")
      .def_property_readonly(
          "entry", [](const Value& v) { return v.record.entry; }, "Its header (index) entry.")
      .def_property_readonly(
          "offset", [](const Value& v) { return v.record.offset(); },
          "The header entry's offset in the image.");

  // UnreadValue exposes the page, entry and key as stored, plus the reason it cannot be read.
  py::class_<UnreadValue>(module, "UnreadValue",
                          "A value whose entries are marked written that cannot be read.")
      .def_readonly("page", &UnreadValue::page, "Its page.")
      .def_readonly("entry", &UnreadValue::entry, "Its header entry.")
      .def_property_readonly("offset", &UnreadValue::offset, "The header entry's offset.")
      .def_property_readonly(
          "key", [](const UnreadValue& u) { return text_or_bytes(u.key.view()); },
          "The key as stored (not to be trusted when the entry CRC fails).")
      .def_property_readonly("reason", &UnreadValue::reason, "Why it cannot be read.");

  // The Python Image wraps a Read. The pages and unread lambdas return by value, so each access
  // converts a fresh copy.
  py::class_<Read>(module, "Image", "An image read back: its pages and its content.")
      .def_property_readonly(
          "size", [](const Read& r) { return r.view.size; }, "Bytes read.")
      .def_property_readonly(
          "trailing_bytes", [](const Read& r) { return r.view.trailing_bytes; },
          "Bytes after the last whole page.")
      .def_property_readonly(
          "pages", [](const Read& r) { return r.view.pages; }, "Every whole page.")
      .def_property_readonly("values", &values_of,
                             "Every value whose entries verify, in write order, with its "
                             "standing.")
      .def_property_readonly(
          "unread", [](const Read& r) { return r.content->unread(); },
          "Values whose entries are marked written but cannot be read, with the reason.")
      .def_property_readonly(
          "none_verify", [](const Read& r) { return r.image->none_verify; },
          "Entries are marked written and not one verifies: read without the key of an "
          "encrypted image.")
      .def("namespaces", &namespaces_of,
           "The current values: {namespace name: {key: value}}; values of index 0 and of "
           "undeclared namespaces under None.");
}

// str(finding) is the text that describe() gives for it.
void bind_verify(py::module_& module) {
  py::class_<Finding>(module, "Finding", "One finding of verify().")
      .def_property_readonly(
          "severity", [](const Finding& f) { return to_string(f.severity); },
          "'violation' (no writer produces it) or 'note' (a device may leave it).")
      .def_readonly("page", &Finding::page, "The page; None for the whole image.")
      .def_readonly("entry", &Finding::entry, "The entry; None for a whole page.")
      .def_readonly("offset", &Finding::offset, "Of the entry, else of the page, else 0.")
      .def_property_readonly(
          "key",
          [](const Finding& f) -> py::object { return f.key ? text_or_bytes(*f.key) : py::none(); },
          "The item's key when the finding is about an item.")
      .def_readonly("message", &Finding::message, "What is wrong.")
      .def("__str__", &describe);
}

// Every field of Change was converted in diff_any, so these properties only hand back stored
// objects.
void bind_diff(py::module_& module) {
  py::class_<Change>(module, "Change", "One difference in content.")
      .def_property_readonly(
          "change", [](const Change& c) { return to_string(c.kind); },
          "'namespace added', 'namespace removed', 'added', 'removed' or 'changed'.")
      .def_readonly("namespace", &Change::ns,
                    "The namespace's name; None for index 0 or an undeclared index.")
      .def_readonly("key", &Change::key, "The key; empty for namespace changes.")
      .def_readonly("before", &Change::before, "The old value (removed and changed values).")
      .def_readonly("after", &Change::after, "The new value (added and changed values).");
}

}  // namespace

// Registers the classes first, then the three module functions that return them.
void bind_reader(py::module_& module) {
  bind_pages(module);
  bind_content(module);
  bind_verify(module);
  bind_diff(module);

  // A `key` of None becomes an empty optional: no decryption and no WrongKeyError check.
  module.def("read", &read_any, py::arg("image"), py::arg("key") = py::none(),
             "Reads an image (bytes, or the path of a file) into pages, items and values. With "
             "`key` it is decrypted first; WrongKeyError when no written entry verifies under "
             "it. Malformed bytes are read, never refused.");
  module.def("verify", &verify_any, py::arg("image"), py::arg("key") = py::none(),
             py::arg("generator") = false,
             "Every finding of an image, as `kelp_partition_tool verify` reports them. "
             "`generator`: hold the image to what the generator writes, every departure a "
             "violation. With `key` it is decrypted first; WrongKeyError when no written entry "
             "verifies under it.");
  // py::kw_only makes the three keys keyword-only, so `a` and `b` are the only positional
  // arguments.
  module.def("diff", &diff_any, py::arg("a"), py::arg("b"), py::kw_only(),
             py::arg("key") = py::none(), py::arg("key_a") = py::none(),
             py::arg("key_b") = py::none(),
             "What differs in content from image `a` to image `b` (namespaces by name, keys, "
             "current values), as `kelp_partition_tool diff` compares them; empty when the "
             "content is the same. `key` decrypts both, `key_a` and `key_b` one each. "
             "WrongKeyError when no written entry of an image verifies (under its key, or "
             "without one: an encrypted image has no content to compare).");
}

}  // namespace kelp::python
