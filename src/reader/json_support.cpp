/*
 * Builds the head of each JSON document through nlohmann and writes string values for the
 * streaming writers. Text that needs no escaping takes a fast path that skips the serialiser.
 * open_document returns the compact dump of the head without its closing brace, so callers append
 * further fields and close the object themselves.
 */
#include "reader/json_support.hpp"

#include <algorithm>
#include <charconv>

#include "kelp/reader_report.hpp"
#include "reader/dump_support.hpp"
#include "reader/value_text.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace kelp {

Json document_head(const char* schema, std::span<const std::uint8_t> image,
                   std::optional<std::uint64_t> partition_offset) {
  Json json;
  json["schema"] = schema;
  json["schema_version"] = JSON_SCHEMA_VERSION;
  json["image_size"] = image.size();
  json["page_count"] = page_count(image);
  json["trailing_bytes"] = trailing_bytes(image);
  const int version = format_version_of(image);
  // A version of 0 from format_version_of is written as null, never as the number 0.
  json["format_version"] = version == 0 ? Json(nullptr) : Json(version);
  if (partition_offset) json["partition_offset"] = *partition_offset;
  return json;
}

std::string open_document(const char* schema, std::span<const std::uint8_t> image,
                          std::optional<std::uint64_t> partition_offset) {
  std::string head = document_head(schema, image, partition_offset).dump();
  // A compact dump of an object ends in '}', and dropping it leaves the object open for the
  // caller's fields.
  head.pop_back();
  return head;
}

void put_text(Json& json, const char* name, std::string_view text) {
  json[name] = std::string(text);
  // The _hex field keeps the exact bytes that the U+FFFD replacement in the dump would lose.
  if (!utf8::is_valid(text)) json[std::string(name) + "_hex"] = hex_bytes(as_bytes(text));
}

namespace {

// nlohmann writes printable ASCII other than the quote and the backslash exactly as it is, so such
// text may be copied verbatim. An empty view counts as plain.
bool plain_text(std::string_view value) {
  // cppcheck takes a view of a caller's temporary for a dangling one; the
  // temporary outlives this call.
  // cppcheck-suppress danglingTemporaryLifetime
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

std::string escaped_text(std::string_view value) {
  // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, just as
  // write_json does.
  return Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  if (plain_text(value)) {
    out.append(1, '"').append(value).append(1, '"');
  } else {
    out += escaped_text(value);
  }
}

void ObjectWriter::string(std::string_view value) {
  if (plain_text(value)) {
    put("\"", 1);
    put(value.data(), value.size());
    put("\"", 1);
  } else {
    const std::string escaped = escaped_text(value);
    put(escaped.data(), escaped.size());
  }
}

bool ObjectWriter::is_utf8(std::string_view value) {
  return utf8::is_valid(value);
}

std::string ObjectWriter::hex_of(std::string_view value) {
  return hex_bytes(as_bytes(value));
}

}  // namespace kelp
