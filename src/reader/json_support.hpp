// Pieces shared by the JSON documents. Documents of large images hold
// millions of objects, so objects are written straight to text; only the
// document heads go through nlohmann's tree, and text that needs escaping
// through its serialiser, so that all of it is written alike.
#pragma once

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "kelp/reader.hpp"

namespace kelp {

using Json = nlohmann::ordered_json;

// Text that is not UTF-8 has its bad bytes replaced by U+FFFD, so that a
// document always serialises.
inline void write_json(std::ostream& out, const Json& json) {
  out << json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "schema", "schema_version", "image_size", "page_count", "trailing_bytes"
// and "format_version" (1, 2, or null); "partition_offset" when the image
// was read from within a larger file.
Json document_head(const char* schema, std::span<const std::uint8_t> image,
                   std::optional<std::uint64_t> partition_offset = std::nullopt);

// The head as text without its closing brace, for the fields that follow.
std::string open_document(const char* schema, std::span<const std::uint8_t> image,
                          std::optional<std::uint64_t> partition_offset = std::nullopt);

// Sets `name` to the text, and `name`_hex to its bytes when it is not UTF-8.
void put_text(Json& json, const char* name, std::string_view text);

// Text gathered for `out` and handed over in large pieces.
class JsonOut {
 public:
  explicit JsonOut(std::ostream& out) : out_(out) {}
  ~JsonOut() { flush(); }
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  std::string& text() { return text_; }
  // Hands the text over once there is enough of it.
  void maybe_flush() {
    if (text_.size() >= PIECE) flush();
  }
  void flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr std::size_t PIECE = 1 << 20;
  std::ostream& out_;
  std::string text_;
};

// Writes the fields of one JSON object as nlohmann's compact dump does.
// Dumps write objects by the million: small pieces gather in a buffer of
// the writer's own and reach `out` together, and field names are the
// literals they are written as.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { buffer_[used_++] = '{'; }
  ~ObjectWriter() {
    room(1);
    buffer_[used_++] = '}';
    flush();
  }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <std::size_t N>
  void number(const char (&name)[N], std::uint64_t value) {
    field(name);
    digits(value);
  }
  template <std::size_t N>
  void number(const char (&name)[N], std::int64_t value) {
    field(name);
    digits(value);
  }
  template <std::size_t N>
  void boolean(const char (&name)[N], bool value) {
    field(name);
    if (value) {
      put("true", 4);
    } else {
      put("false", 5);
    }
  }
  template <std::size_t N>
  void null(const char (&name)[N]) {
    field(name);
    put("null", 4);
  }
  template <std::size_t N>
  void text(const char (&name)[N], std::string_view value) {
    field(name);
    string(value);
  }
  // The text, and beside it its bytes in hex when it is not UTF-8.
  template <std::size_t N, std::size_t M>
  void text_with_hex(const char (&name)[N], std::string_view value, const char (&hex_name)[M]) {
    text(name, value);
    if (!is_utf8(value)) text(hex_name, hex_of(value));
  }
  // A field whose value the caller writes to the returned text next.
  template <std::size_t N>
  std::string& nested(const char (&name)[N]) {
    field(name);
    flush();
    return out_;
  }

 private:
  static constexpr std::size_t SIZE = 512;

  // Room for `size` more bytes in the buffer, which it makes by handing the
  // buffer over; `size` is at most SIZE.
  void room(std::size_t size) {
    if (used_ + size > SIZE) flush();
  }
  template <std::size_t N>
  void field(const char (&name)[N]) {
    static_assert(N + 4 <= SIZE);
    room(N + 3);
    if (!first_) buffer_[used_++] = ',';
    first_ = false;
    buffer_[used_++] = '"';
    std::memcpy(buffer_ + used_, name, N - 1);
    used_ += N - 1;
    buffer_[used_++] = '"';
    buffer_[used_++] = ':';
  }
  template <typename Number>
  void digits(Number value) {
    room(24);
    used_ = static_cast<std::size_t>(std::to_chars(buffer_ + used_, buffer_ + SIZE, value).ptr -
                                     buffer_);
  }
  void put(const char* text, std::size_t size) {
    if (size > SIZE / 2) {
      flush();
      out_.append(text, size);
      return;
    }
    room(size);
    std::memcpy(buffer_ + used_, text, size);
    used_ += size;
  }
  // A JSON string: plain text as it is, anything else through nlohmann.
  void string(std::string_view value);
  static bool is_utf8(std::string_view value);
  static std::string hex_of(std::string_view value);
  void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  std::string& out_;
  bool first_ = true;
  char buffer_[SIZE];
  std::size_t used_ = 0;
};

// A JSON string of `value`, as nlohmann writes it.
void append_json_string(std::string& out, std::string_view value);

}  // namespace kelp
