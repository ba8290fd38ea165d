// Pieces shared by the JSON documents. Documents of large images hold
// millions of objects, so objects are written straight to text; only the
// document heads go through nlohmann's tree, and text that needs escaping
// through its serialiser, so that all of it is written alike.
#pragma once

#include <nlohmann/json.hpp>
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
// and "format_version" (1, 2, or null).
Json document_head(const char* schema, std::span<const std::uint8_t> image);

// The head as text without its closing brace, for the fields that follow.
std::string open_document(const char* schema, std::span<const std::uint8_t> image);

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
// the writer's own and reach `out` together.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { put('{'); }
  ~ObjectWriter() {
    put('}');
    flush();
  }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  void number(std::string_view name, std::uint64_t value);
  void number(std::string_view name, std::int64_t value);
  void boolean(std::string_view name, bool value);
  void null(std::string_view name);
  void text(std::string_view name, std::string_view value);
  // The text, and beside it its bytes in hex when it is not UTF-8.
  void text_with_hex(std::string_view name, std::string_view value, std::string_view hex_name);
  // A field whose value the caller writes to the returned text next.
  std::string& nested(std::string_view name);

 private:
  void field(std::string_view name) {
    if (!first_) put(',');
    first_ = false;
    put('"');
    put(name);
    put('"');
    put(':');
  }
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void put(std::string_view piece) {
    if (used_ + piece.size() > sizeof buffer_) {
      flush();
      if (piece.size() > sizeof buffer_ / 2) {
        out_.append(piece);
        return;
      }
    }
    piece.copy(buffer_ + used_, piece.size());
    used_ += piece.size();
  }
  void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  std::string& out_;
  bool first_ = true;
  char buffer_[512];
  std::size_t used_ = 0;
};

// A JSON string of `value`, as nlohmann writes it.
void append_json_string(std::string& out, std::string_view value);

}  // namespace kelp
