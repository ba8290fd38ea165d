// Pieces shared by the JSON documents.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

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
Json document_head(const char* schema, const ImageView& view);

// Sets `name` to the text, and `name`_hex to its bytes when it is not UTF-8.
void put_text(Json& json, const char* name, const std::string& text);

}  // namespace kelp
