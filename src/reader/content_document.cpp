/*
 * Parses a JSON content document and replays it into an ImageBuilder. parse() checks only the head
 * (object root, schema name, schema_version, a namespaces array, format_version) and keeps the
 * tree. build() walks the namespaces in order and checks each namespace and value as it adds it,
 * so a refusal can come after earlier values were added. Every refusal throws ContentDocumentError
 * with a message and a path to the field, such as namespaces[1].keys[0].value. Errors the builder
 * raises are rethrown at the path of the field being added.
 */
#include "kelp/content_document.hpp"

#include <nlohmann/json.hpp>

#include "kelp/errors.hpp"
#include "kelp/reader_report.hpp"
#include "reader/value_text.hpp"

namespace kelp {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* SCHEMA = "kelp-partition-content";

[[noreturn]] void refuse(const std::string& message, const std::string& path) {
  throw ContentDocumentError(message, path);
}

// The root path is empty, so member("", "schema") is "schema" and member("namespaces[0]", "keys")
// is "namespaces[0].keys".
std::string member(const std::string& path, const char* name) {
  return path.empty() ? std::string(name) : path + "." + name;
}

std::string element(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// Words for refusal messages; any type not named above, including every number other than an
// integer, reads as "a number".
std::string kind_of(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    default:
      return json.is_number_integer() ? "an integer" : "a number";
  }
}

const Json* find(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const Json& required(const Json& object, const char* name, const std::string& path) {
  const Json* found = find(object, name);
  if (found == nullptr) refuse("missing", member(path, name));
  return *found;
}

// The caller decides the fit, so one helper serves every kind check; the value comes back for
// chaining.
const Json& expect_kind(const Json& json, bool fits, const char* kind, const std::string& path) {
  if (!fits) refuse("must be " + std::string(kind) + ", not " + kind_of(json), path);
  return json;
}

// Reads pairs of digits, high nibble first, in either case: "0aFf" gives 0x0A 0xFF. Odd length or
// any other character gives nullopt, and empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

// Canonical Base64 only (as the documents write it): what reads back to
// the same text.
std::optional<std::vector<std::uint8_t>> base64_bytes(std::string_view text) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each four characters give three bytes; the padded tail is decoded after the loop.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  std::size_t count = 0;
  // Three or more '=' leave a '=' in the decoded part, which the alphabet lookup rejects.
  const std::size_t pads = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  for (const char c : text.substr(0, text.size() - pads)) {
    const std::size_t value = ALPHABET.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    // bits is unsigned and keeps growing past 24 bits; only its low bits are ever read.
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if (++count % 4 == 0) {
      bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
      bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
      bytes.push_back(static_cast<std::uint8_t>(bits));
    }
  }
  // Two pads leave two characters, 12 bits, whose top 8 form one byte; one pad leaves 18 bits
  // forming two bytes. The low bits dropped here are checked by the re-encoding below: "QQ=="
  // gives 'A', and "QR==" also decodes to 'A' but re-encodes as "QQ==", so it is refused.
  if (pads == 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (pads == 1) {
    bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  if (base64_text(bytes) != text) return std::nullopt;
  return bytes;
}

// A key or name: the text, or the bytes `<name>_hex` gives.
std::string text_field(const Json& object, const char* name, const std::string& path) {
  // When `<name>_hex` is present, it alone is read and the plain member is not required. Its bytes
  // may hold any value, zero included, so callers check them.
  const std::string hex_name = std::string(name) + "_hex";
  if (const Json* hex = find(object, hex_name.c_str())) {
    const std::string hex_path = member(path, hex_name.c_str());
    expect_kind(*hex, hex->is_string(), "a string", hex_path);
    const auto bytes = hex_bytes(hex->get_ref<const std::string&>());
    if (!bytes) refuse("must be pairs of hexadecimal digits", hex_path);
    return {bytes->begin(), bytes->end()};
  }
  const Json& text = required(object, name, path);
  return expect_kind(text, text.is_string(), "a string", member(path, name)).get<std::string>();
}

std::vector<std::uint8_t> base64_field(const Json& entry, const std::string& path) {
  // value_base64 is required; an optional size must be a whole number equal to the decoded byte
  // count.
  const std::string field = member(path, "value_base64");
  const Json& text = required(entry, "value_base64", path);
  expect_kind(text, text.is_string(), "a string", field);
  auto bytes = base64_bytes(text.get_ref<const std::string&>());
  if (!bytes)
    refuse("is not Base64 as the documents write it (padded, no other characters)", field);
  if (const Json* size = find(entry, "size")) {
    const std::string size_path = member(path, "size");
    expect_kind(*size, size->is_number_unsigned(), "a whole number", size_path);
    if (size->get<std::uint64_t>() != bytes->size()) {
      refuse(std::to_string(size->get<std::uint64_t>()) + " where value_base64 holds " +
                 std::to_string(bytes->size()) + " bytes",
             size_path);
    }
  }
  return std::move(*bytes);
}

// Runs a builder call; its refusals become the document's at `path`.
template <typename Call>
void add_at(const std::string& path, Call&& call) {
  // Catch clauses are tried in order, so InsufficientSizeError gets its own message before the
  // KelpError handler. std::invalid_argument and std::out_of_range from the call are refused with
  // their what() text.
  try {
    call();
  } catch (const InsufficientSizeError&) {
    refuse("no room left in the partition", path);
  } catch (const KelpError& error) {
    refuse(error_message(error), path);
  } catch (const std::invalid_argument& error) {
    refuse(error.what(), path);
  } catch (const std::out_of_range& error) {
    refuse(error.what(), path);
  }
}

// Unsigned JSON integers go through uint64 and negative ones through int64, so both ends of the
// 64-bit ranges reach the builder. A builder refusal for the encoding is reported at value.
void add_integer(ImageBuilder& builder, const std::string& key, Encoding encoding,
                 const Json& entry, const std::string& path) {
  const std::string field = member(path, "value");
  const Json& value = required(entry, "value", path);
  expect_kind(value, value.is_number_integer(), "an integer", field);
  add_at(field, [&] {
    if (value.is_number_unsigned()) {
      builder.add_integer(key, encoding, value.get<std::uint64_t>());
    } else {
      builder.add_integer(key, encoding, value.get<std::int64_t>());
    }
  });
}

// Plain text in value wins. Otherwise value_base64 must decode to bytes ending in a zero byte,
// which is dropped: "QUIA" decodes to 'A' 'B' 0 and adds the string AB. Empty bytes are refused.
void add_string(ImageBuilder& builder, const std::string& key, const Json& entry,
                const std::string& path) {
  if (const Json* text = find(entry, "value")) {
    const std::string field = member(path, "value");
    expect_kind(*text, text->is_string(), "a string", field);
    add_at(field, [&] { builder.add_string(key, text->get_ref<const std::string&>()); });
    return;
  }
  const std::vector<std::uint8_t> bytes = base64_field(entry, path);
  const std::string field = member(path, "value_base64");
  if (bytes.empty() || bytes.back() != 0) {
    refuse("a string's bytes end in its terminating zero byte", field);
  }
  const auto text = std::span(bytes).first(bytes.size() - 1);
  add_at(field, [&] { builder.add(key, Encoding::string, ValueView::bytes(text)); });
}

// The type must be the exact name encoding_name gives for an integer encoding, or exactly string
// or blob, so other spellings parse_encoding might accept are refused. Key refusals name key_hex
// when that member was read.
void add_value(ImageBuilder& builder, const Json& entry, const std::string& path) {
  expect_kind(entry, entry.is_object(), "an object", path);
  const std::string key = text_field(entry, "key", path);
  if (key.size() > MAX_KEY_LENGTH || key.find('\0') != std::string::npos) {
    const bool has_hex = find(entry, "key_hex") != nullptr;
    refuse("a key has at most 15 bytes and no zero byte",
           member(path, has_hex ? "key_hex" : "key"));
  }
  const Json& type = required(entry, "type", path);
  const std::string type_path = member(path, "type");
  const std::string& word =
      expect_kind(type, type.is_string(), "a string", type_path).get_ref<const std::string&>();
  const std::optional<Encoding> encoding = parse_encoding(word);
  if (encoding && is_integer(*encoding) && word == encoding_name(*encoding)) {
    add_integer(builder, key, *encoding, entry, path);
  } else if (word == "string") {
    add_string(builder, key, entry, path);
  } else if (word == "blob") {
    const std::vector<std::uint8_t> bytes = base64_field(entry, path);
    add_at(member(path, "value_base64"), [&] { builder.add_binary(key, bytes); });
  } else {
    refuse("`" + word + "` is none of u8, i8, u16, i16, u32, i32, u64, i64, string, blob",
           type_path);
  }
}

// before is the index into keys of the value that this superseded entry precedes, so it must be
// below the key count; with empty keys every before is refused.
std::size_t before_of(const Json& entry, std::size_t key_count, const std::string& path) {
  expect_kind(entry, entry.is_object(), "an object", path);
  const std::string field = member(path, "before");
  const Json& before = required(entry, "before", path);
  expect_kind(before, before.is_number_unsigned(), "a whole number", field);
  if (before.get<std::uint64_t>() >= key_count) {
    refuse(std::to_string(before.get<std::uint64_t>()) + " where keys holds " +
               std::to_string(key_count) + " values",
           field);
  }
  return before.get<std::size_t>();
}

// The values of a namespace in write order: each superseded value before
// the value its "before" names.
void add_values(ImageBuilder& builder, const Json& ns, const std::string& path) {
  // Merges superseded entries, which must be sorted by before, into keys: before each key k come
  // the entries naming k. Keys [a, b] with befores 0, 1 add s0, a, s1, b; befores 1, 0 are refused
  // at superseded[1].before.
  const std::string keys_path = member(path, "keys");
  const Json& keys = required(ns, "keys", path);
  expect_kind(keys, keys.is_array(), "an array", keys_path);
  // A missing superseded reads as this empty array.
  static const Json NONE = Json::array();
  const Json* superseded = find(ns, "superseded");
  const std::string superseded_path = member(path, "superseded");
  if (superseded == nullptr) superseded = &NONE;
  expect_kind(*superseded, superseded->is_array(), "an array", superseded_path);
  std::size_t next = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (; next < superseded->size(); ++next) {
      const std::string entry_path = element(superseded_path, next);
      const std::size_t before = before_of((*superseded)[next], keys.size(), entry_path);
      if (before > k) break;
      if (before < k) refuse("is not in write order", member(entry_path, "before"));
      add_value(builder, (*superseded)[next], entry_path);
    }
    add_value(builder, keys[k], element(keys_path, k));
  }
  // Only reachable with empty keys, since any before below the key count is consumed or refused in
  // the loop above.
  if (next < superseded->size()) {
    const std::string entry_path = element(superseded_path, next);
    before_of((*superseded)[next], keys.size(), entry_path);  // throws for an empty keys
  }
}

// Namespace 0, unnamed, comes first if at all; named ones get 1, 2, ...
void add_namespace(ImageBuilder& builder, const Json& ns, std::size_t position,
                   std::size_t& declared, const std::string& path) {
  // name is required but may be null; a null name with no name_hex marks the unnamed namespace.
  // `declared` carries the count of named namespaces across calls, and a given index must equal
  // the number this yields.
  expect_kind(ns, ns.is_object(), "an object", path);
  const Json& name = required(ns, "name", path);
  const bool unnamed = name.is_null() && find(ns, "name_hex") == nullptr;
  if (unnamed && position != 0) {
    refuse("only the first namespace, index 0, has no name", member(path, "name"));
  }
  const std::size_t index = unnamed ? 0 : declared + 1;
  if (const Json* given = find(ns, "index")) {
    const std::string field = member(path, "index");
    expect_kind(*given, given->is_number_unsigned(), "a whole number", field);
    if (given->get<std::uint64_t>() != index) {
      refuse(std::to_string(given->get<std::uint64_t>()) + " where the build gives " +
                 std::to_string(index) +
                 ": the unnamed namespace is 0, the others 1, 2, ... in order",
             field);
    }
  }
  if (!unnamed) {
    // With name_hex present, name may be null and the hex bytes are used.
    const std::string text = text_field(ns, "name", path);
    const bool has_hex = find(ns, "name_hex") != nullptr;
    add_at(member(path, has_hex ? "name_hex" : "name"), [&] { builder.add_namespace(text); });
    ++declared;
  }
  add_values(builder, ns, path);
}

// Checks only the head; namespaces are checked in build(). A format_version that is absent or null
// gives nullopt.
std::optional<FormatVersion> read_head(const Json& root) {
  if (!root.is_object()) refuse("a content document is a JSON object, not " + kind_of(root), "");
  const Json& schema = required(root, "schema", "");
  if (!schema.is_string() || schema.get_ref<const std::string&>() != SCHEMA) {
    refuse("must be \"" + std::string(SCHEMA) + "\", not " + schema.dump(), "schema");
  }
  if (const Json* version = find(root, "schema_version")) {
    const bool known = version->is_number_unsigned() && version->get<std::uint64_t>() >= 1 &&
                       version->get<std::uint64_t>() <= JSON_SCHEMA_VERSION;
    if (!known) {
      refuse(version->dump() + " is not a schema version this build reads (1 to " +
                 std::to_string(JSON_SCHEMA_VERSION) + ")",
             "schema_version");
    }
  }
  const Json& namespaces = required(root, "namespaces", "");
  expect_kind(namespaces, namespaces.is_array(), "an array", "namespaces");
  const Json* format = find(root, "format_version");
  if (format == nullptr || format->is_null()) return std::nullopt;
  if (*format == 1) return FormatVersion::v1;
  if (*format == 2) return FormatVersion::v2;
  // refuse never returns, so no value follows it.
  refuse("must be 1, 2 or null, not " + format->dump(), "format_version");
}

}  // namespace

// Moving a parsed document never throws; clang-tidy cannot see through the
// JSON type's members.
struct ContentDocument::Impl {  // NOLINT(bugprone-exception-escape)
  Json root;
  std::optional<FormatVersion> version;
};

ContentDocument::ContentDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs to destroy it.
ContentDocument::~ContentDocument() = default;
ContentDocument::ContentDocument(ContentDocument&&) noexcept = default;
ContentDocument& ContentDocument::operator=(ContentDocument&&) noexcept = default;

ContentDocument ContentDocument::parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  try {
    impl->root = Json::parse(text);
  } catch (const Json::parse_error& error) {
    std::string_view reason = error.what();
    // The library's messages start with a bracketed exception id; only the text after "] " is
    // kept.
    if (const std::size_t end = reason.find("] "); end != std::string_view::npos) {
      reason.remove_prefix(end + 2);
    }
    // Only parse errors become refusals here; read_head throws its own.
    refuse("not JSON: " + std::string(reason), "");
  }
  impl->version = read_head(impl->root);
  return ContentDocument(std::move(impl));
}

std::optional<FormatVersion> ContentDocument::format_version() const {
  return impl_->version;
}

void ContentDocument::build(ImageBuilder& builder) const {
  // parse() already checked that namespaces is present and an array. `declared` numbers the named
  // namespaces across the whole document.
  const Json& namespaces = impl_->root.at("namespaces");
  std::size_t declared = 0;
  for (std::size_t n = 0; n < namespaces.size(); ++n) {
    add_namespace(builder, namespaces[n], n, declared, element("namespaces", n));
  }
}

}  // namespace kelp
