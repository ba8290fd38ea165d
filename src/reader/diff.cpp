#include <map>
#include <set>

#include "kelp/reader_diff.hpp"
#include "kelp/reader_report.hpp"
#include "reader/json_support.hpp"
#include "reader/value_text.hpp"
#include "text/utf8.hpp"

namespace kelp {

namespace {

// A namespace as the diff names it: its name, or its index when it has none.
using NsName = std::pair<std::optional<std::string>, std::uint8_t>;

NsName name_of(const Content& content, std::uint8_t index) {
  if (index == 0) return {std::nullopt, 0};
  const Namespace* ns = content.find_namespace(index);
  if (ns == nullptr) return {std::nullopt, index};
  return {ns->name, 0};
}

std::map<std::pair<NsName, std::string>, const Record*> current_values(const Content& content) {
  std::map<std::pair<NsName, std::string>, const Record*> values;
  for (const Record& record : content.records) {
    if (record.standing == Standing::current) {
      values[{name_of(content, record.ns), record.key}] = &record;
    }
  }
  return values;
}

std::set<std::string> namespace_names(const Content& content) {
  std::set<std::string> names;
  for (const Namespace& ns : content.namespaces) names.insert(ns.name);
  return names;
}

bool same_value(const Record& a, const Record& b) {
  const bool a_blob = a.is_blob();
  return (a_blob ? b.is_blob() : a.type == b.type) && a.value == b.value;
}

std::string value_text(const Record& record) {
  std::string text = type_word(record) + " ";
  if (const auto* number = std::get_if<std::uint64_t>(&record.value)) {
    return text + std::to_string(*number);
  }
  if (const auto* number = std::get_if<std::int64_t>(&record.value)) {
    return text + std::to_string(*number);
  }
  const auto& bytes = std::get<std::vector<std::uint8_t>>(record.value);
  if (record.type == ItemType::SZ && !bytes.empty() && bytes.back() == 0) {
    return text + quoted_text({reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1});
  }
  const std::size_t shown = std::min(bytes.size(), BLOB_EXCERPT_SIZE);
  return text + std::to_string(bytes.size()) + " bytes " + hex_text(std::span(bytes).first(shown)) +
         (shown < bytes.size() ? "..." : "");
}

std::string place_text(const ContentChange& change) {
  std::string text =
      change.ns ? quoted_text(*change.ns)
                : (change.ns_index == 0 ? std::string("(no namespace)")
                                        : "(namespace " + std::to_string(change.ns_index) + ")");
  if (change.kind == ContentChange::Kind::namespace_added ||
      change.kind == ContentChange::Kind::namespace_removed) {
    return text;
  }
  return text + " " + quoted_text(change.key);
}

Json record_json(const Record& record) {
  Json json;
  json["type"] = type_word(record);
  if (const auto* number = std::get_if<std::uint64_t>(&record.value)) {
    json["value"] = *number;
  } else if (const auto* number = std::get_if<std::int64_t>(&record.value)) {
    json["value"] = *number;
  } else {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(record.value);
    const bool text =
        record.type == ItemType::SZ && !bytes.empty() && bytes.back() == 0 &&
        utf8::is_valid({reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1});
    if (text) {
      json["value"] = std::string(bytes.begin(), bytes.end() - 1);
    } else {
      json["size"] = bytes.size();
      json["value_base64"] = base64_text(bytes);
    }
  }
  return json;
}

}  // namespace

const char* to_string(ContentChange::Kind kind) {
  switch (kind) {
    case ContentChange::Kind::namespace_added:
      return "namespace added";
    case ContentChange::Kind::namespace_removed:
      return "namespace removed";
    case ContentChange::Kind::added:
      return "added";
    case ContentChange::Kind::removed:
      return "removed";
    case ContentChange::Kind::changed:
      return "changed";
  }
  return "?";
}

std::vector<ContentChange> diff_content(const Content& before, const Content& after) {
  std::vector<ContentChange> changes;
  const auto names_before = namespace_names(before);
  const auto names_after = namespace_names(after);
  for (const std::string& name : names_before) {
    if (names_after.count(name) == 0) {
      changes.push_back({ContentChange::Kind::namespace_removed, name, 0, "", {}, {}});
    }
  }
  for (const std::string& name : names_after) {
    if (names_before.count(name) == 0) {
      changes.push_back({ContentChange::Kind::namespace_added, name, 0, "", {}, {}});
    }
  }
  const auto old_values = current_values(before);
  const auto new_values = current_values(after);
  std::set<std::pair<NsName, std::string>> places;
  for (const auto& [place, record] : old_values) places.insert(place);
  for (const auto& [place, record] : new_values) places.insert(place);
  for (const auto& place : places) {
    const auto old_value = old_values.find(place);
    const auto new_value = new_values.find(place);
    ContentChange change{
        ContentChange::Kind::changed, place.first.first, place.first.second, place.second, {}, {}};
    if (old_value != old_values.end()) change.before = *old_value->second;
    if (new_value != new_values.end()) change.after = *new_value->second;
    if (!change.before) {
      change.kind = ContentChange::Kind::added;
    } else if (!change.after) {
      change.kind = ContentChange::Kind::removed;
    } else if (same_value(*change.before, *change.after)) {
      continue;
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

void write_diff_text(std::ostream& out, const std::vector<ContentChange>& changes) {
  if (changes.empty()) {
    out << "no differences\n";
    return;
  }
  for (const ContentChange& change : changes) {
    out << to_string(change.kind) << ": " << place_text(change);
    if (change.before && change.after) {
      out << ": " << value_text(*change.before) << " -> " << value_text(*change.after);
    } else if (change.before || change.after) {
      out << ": " << value_text(change.before ? *change.before : *change.after);
    }
    out << '\n';
  }
}

void write_diff_json(std::ostream& out, const std::vector<ContentChange>& changes) {
  Json json;
  json["schema"] = "kelp-partition-diff";
  json["schema_version"] = JSON_SCHEMA_VERSION;
  Json list = Json::array();
  for (const ContentChange& change : changes) {
    Json item;
    item["change"] = to_string(change.kind);
    if (change.ns) {
      put_text(item, "namespace", *change.ns);
    } else {
      item["namespace"] = nullptr;
      item["namespace_index"] = change.ns_index;
    }
    if (!change.key.empty() || change.before || change.after) put_text(item, "key", change.key);
    if (change.before) item["before"] = record_json(*change.before);
    if (change.after) item["after"] = record_json(*change.after);
    list.push_back(std::move(item));
  }
  json["changes"] = std::move(list);
  write_json(out, json);
  out << '\n';
}

}  // namespace kelp
