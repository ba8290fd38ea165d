#include "reader/json_support.hpp"

#include <algorithm>
#include <charconv>

#include "kelp/reader_report.hpp"
#include "reader/dump_support.hpp"
#include "reader/value_text.hpp"
#include "text/utf8.hpp"

namespace kelp {

Json document_head(const char* schema, std::span<const std::uint8_t> image) {
  Json json;
  json["schema"] = schema;
  json["schema_version"] = JSON_SCHEMA_VERSION;
  json["image_size"] = image.size();
  json["page_count"] = page_count(image);
  json["trailing_bytes"] = trailing_bytes(image);
  const int version = format_version_of(image);
  json["format_version"] = version == 0 ? Json(nullptr) : Json(version);
  return json;
}

std::string open_document(const char* schema, std::span<const std::uint8_t> image) {
  std::string head = document_head(schema, image).dump();
  head.pop_back();
  return head;
}

void put_text(Json& json, const char* name, std::string_view text) {
  json[name] = std::string(text);
  if (!utf8::is_valid(text)) json[std::string(name) + "_hex"] = hex_text(as_bytes(text));
}

namespace {

bool plain_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

std::string escaped_text(std::string_view value) {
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

std::string& ObjectWriter::nested(std::string_view name) {
  field(name);
  flush();
  return out_;
}

void ObjectWriter::number(std::string_view name, std::uint64_t value) {
  field(name);
  char digits[24];
  put({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                        digits)});
}

void ObjectWriter::number(std::string_view name, std::int64_t value) {
  field(name);
  char digits[24];
  put({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                        digits)});
}

void ObjectWriter::boolean(std::string_view name, bool value) {
  field(name);
  put(value ? std::string_view("true") : std::string_view("false"));
}

void ObjectWriter::null(std::string_view name) {
  field(name);
  put(std::string_view("null"));
}

void ObjectWriter::text(std::string_view name, std::string_view value) {
  field(name);
  if (plain_text(value)) {
    put('"');
    put(value);
    put('"');
  } else {
    put(escaped_text(value));
  }
}

void ObjectWriter::text_with_hex(std::string_view name, std::string_view value,
                                 std::string_view hex_name) {
  text(name, value);
  if (!utf8::is_valid(value)) text(hex_name, hex_text(as_bytes(value)));
}

}  // namespace kelp
