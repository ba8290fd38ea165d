#include "reader/json_support.hpp"

#include "kelp/reader_report.hpp"
#include "reader/dump_support.hpp"
#include "reader/value_text.hpp"
#include "text/utf8.hpp"

namespace kelp {

Json document_head(const char* schema, const ImageView& view) {
  Json json;
  json["schema"] = schema;
  json["schema_version"] = JSON_SCHEMA_VERSION;
  json["image_size"] = view.size;
  json["page_count"] = view.pages.size();
  json["trailing_bytes"] = view.trailing_bytes;
  const int version = format_version_of(view);
  json["format_version"] = version == 0 ? Json(nullptr) : Json(version);
  return json;
}

void put_text(Json& json, const char* name, const std::string& text) {
  json[name] = text;
  if (!utf8::is_valid(text)) json[std::string(name) + "_hex"] = hex_text(as_bytes(text));
}

}  // namespace kelp
