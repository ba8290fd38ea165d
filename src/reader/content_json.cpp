#include <map>

#include "kelp/reader_report.hpp"
#include "reader/json_support.hpp"
#include "reader/value_text.hpp"
#include "text/utf8.hpp"

namespace kelp {

namespace {

Json record_json(const Record& record) {
  Json json;
  put_text(json, "key", record.key);
  json["type"] = type_word(record);
  if (const auto* number = std::get_if<std::uint64_t>(&record.value)) {
    json["value"] = *number;
    return json;
  }
  if (const auto* number = std::get_if<std::int64_t>(&record.value)) {
    json["value"] = *number;
    return json;
  }
  const auto& bytes = std::get<std::vector<std::uint8_t>>(record.value);
  if (record.type == ItemType::SZ && !bytes.empty() && bytes.back() == 0) {
    const std::string text(bytes.begin(), bytes.end() - 1);
    if (utf8::is_valid(text)) {
      json["value"] = text;
      return json;
    }
  }
  json["size"] = bytes.size();
  json["value_base64"] = base64_text(bytes);
  return json;
}

}  // namespace

void write_content_json(std::ostream& out, const ImageView& view, const Content& content) {
  Json json = document_head("kelp-partition-content", view);
  std::map<std::uint8_t, Json> keys;
  // In an image as the generator writes it, the values a later row of the
  // same key replaced, each placed before the value written after it, so
  // that building from the document writes them again.
  std::map<std::uint8_t, Json> superseded;
  for (const Record& record : content.records) {
    if (record.standing == Standing::older && content.in_row_order) {
      Json earlier = record_json(record);
      earlier["before"] = keys.try_emplace(record.ns, Json::array()).first->second.size();
      superseded[record.ns].push_back(std::move(earlier));
    }
    if (record.standing != Standing::current) continue;
    keys[record.ns].push_back(record_json(record));
  }
  for (const Namespace& ns : content.namespaces) keys.try_emplace(ns.index, Json::array());
  Json namespaces = Json::array();
  for (auto& [index, list] : keys) {
    Json ns;
    ns["index"] = index;
    const Namespace* declared = content.find_namespace(index);
    if (declared != nullptr) {
      put_text(ns, "name", declared->name);
    } else {
      ns["name"] = nullptr;
    }
    ns["keys"] = std::move(list);
    if (const auto earlier = superseded.find(index); earlier != superseded.end()) {
      ns["superseded"] = std::move(earlier->second);
    }
    namespaces.push_back(std::move(ns));
  }
  json["namespaces"] = std::move(namespaces);
  write_json(out, json);
  out << '\n';
}

}  // namespace kelp
