#include <algorithm>
#include <map>
#include <stdexcept>

#include "kelp/reader_export.hpp"
#include "reader/value_text.hpp"
#include "text/utf8.hpp"

namespace kelp {

namespace {

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A key or namespace name goes between two commas: any UTF-8 without a
// comma or a line end comes back as it was.
std::optional<std::string> key_problem(const std::string& key) {
  if (key.size() > PageFormat::MAX_KEY_LENGTH) return "a key of 16 bytes";
  if (!utf8::is_valid(key)) return "a key that is not UTF-8";
  if (key.find_first_of(",\r\n") != std::string::npos) {
    return "a key holding a comma or a line break";
  }
  return std::nullopt;
}

std::string lower(const char* text) {
  std::string name(text);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string file_name_for(std::size_t row_number, const std::string& key, const char* extension) {
  std::string name = std::to_string(row_number);
  name.insert(0, name.size() < 4 ? 4 - name.size() : 0, '0');
  name += '_';
  for (const char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    name += plain ? c : '_';
  }
  return name + extension;
}

class Planner {
 public:
  explicit Planner(CsvExport& plan) : plan_(plan) {}

  void declaration(const Namespace& ns) {
    if (const auto problem = key_problem(ns.name)) {
      leave_out(ns.page, ns.entry, ns.name, "namespace with " + *problem);
      dropped_.push_back(ns.index);
      return;
    }
    ExportRow row;
    row.kind = ExportRow::Kind::namespace_row;
    row.key = ns.name;
    row.page = ns.page;
    row.entry = ns.entry;
    plan_.rows.push_back(std::move(row));
  }

  void record(const Record& record) {
    if (std::find(dropped_.begin(), dropped_.end(), record.ns) != dropped_.end()) {
      leave_out(record, "its namespace cannot be written");
      return;
    }
    if (const auto problem = key_problem(record.key)) {
      leave_out(record, *problem);
      return;
    }
    ExportRow row;
    row.key = record.key;
    row.page = record.page;
    row.entry = record.entry;
    if (const auto* number = std::get_if<std::uint64_t>(&record.value)) {
      row.encoding = lower(type_name(static_cast<std::uint8_t>(record.type)));
      row.value = std::to_string(*number);
    } else if (const auto* number = std::get_if<std::int64_t>(&record.value)) {
      row.encoding = lower(type_name(static_cast<std::uint8_t>(record.type)));
      row.value = std::to_string(*number);
    } else if (record.type == ItemType::SZ) {
      if (!string_row(record, row)) return;
    } else {
      blob_row(record, row);
    }
    plan_.rows.push_back(std::move(row));
  }

  void leave_out(const Record& record, std::string reason) {
    plan_.left_out.push_back(
        {record.page, record.entry, record.offset, record.key, std::move(reason)});
  }

 private:
  void leave_out(std::size_t page, std::size_t entry, const std::string& key, std::string reason) {
    plan_.left_out.push_back({page, entry, entry_offset(page, entry), key, std::move(reason)});
  }

  bool string_row(const Record& record, ExportRow& row) {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(record.value);
    if (bytes.empty() || bytes.back() != 0) {
      leave_out(record, "a string without its terminating zero byte");
      return false;
    }
    const std::string text(bytes.begin(), bytes.end() - 1);
    if (!utf8::is_valid(text)) {
      leave_out(record, "a string that is not UTF-8");
      return false;
    }
    row.encoding = "string";
    if (csv_field_can_hold(text)) {
      row.value = text;
    } else {
      to_file(row, {bytes.begin(), bytes.end() - 1}, ".txt");
    }
    return true;
  }

  void blob_row(const Record& record, ExportRow& row) {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(record.value);
    const std::string text(bytes.begin(), bytes.end());
    if (csv_field_can_hold(text)) {
      row.encoding = "binary";
      row.value = text;
    } else if (bytes.size() <= HEX_INLINE_LIMIT) {
      row.encoding = "hex2bin";
      row.value = hex_text(bytes);
    } else {
      row.encoding = "binary";
      to_file(row, bytes, ".dat");
    }
  }

  void to_file(ExportRow& row, std::vector<std::uint8_t> bytes, const char* extension) {
    row.kind = ExportRow::Kind::file_row;
    row.file_bytes = std::move(bytes);
    row.file_name = file_name_for(plan_.rows.size() + 1, row.key, extension);
  }

  CsvExport& plan_;
  std::vector<std::uint8_t> dropped_;  // namespaces whose name cannot be written
};

std::optional<std::uint8_t> image_version(const ImageView& view) {
  for (const PageView& page : view.pages) {
    if (page.state != PageState::unstarted) return page.header.version;
  }
  return std::nullopt;
}

// The items as written: declarations and every record still marked written.
void plan_in_row_order(const Content& content, Planner& planner) {
  auto ns = content.namespaces.begin();
  for (const Record& record : content.records) {
    for (; ns != content.namespaces.end() && ns->order < record.order; ++ns)
      planner.declaration(*ns);
    if (record.standing != Standing::erased) planner.record(record);
  }
  for (; ns != content.namespaces.end(); ++ns) planner.declaration(*ns);
}

// The current values, namespace 0 first, then each declared namespace.
void plan_by_namespace(const Content& content, Planner& planner) {
  std::map<std::uint8_t, const Namespace*> declared;
  for (const Namespace& ns : content.namespaces) declared[ns.index] = &ns;
  const auto current_in = [&](std::uint8_t index, auto&& use) {
    for (const Record& record : content.records) {
      if (record.standing == Standing::current && record.ns == index) use(record);
    }
  };
  current_in(0, [&](const Record& record) { planner.record(record); });
  for (const auto& [index, ns] : declared) {
    planner.declaration(*ns);
    current_in(index, [&](const Record& record) { planner.record(record); });
  }
  for (const Record& record : content.records) {
    if (record.standing == Standing::current && record.ns != 0 && declared.count(record.ns) == 0) {
      planner.leave_out(record,
                        "namespace index " + std::to_string(record.ns) + " is not declared");
    }
  }
}

}  // namespace

bool csv_field_can_hold(std::string_view text) {
  if (!utf8::is_valid(text) || text.find(',') != std::string_view::npos) return false;
  char32_t first = 0;
  char32_t last = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const auto decoded = utf8::decode(rest);
    if (is_control(decoded->code_point)) return false;
    if (rest.size() == text.size()) first = decoded->code_point;
    last = decoded->code_point;
    rest.remove_prefix(decoded->length);
  }
  return text.empty() || (!utf8::is_white_space(first) && !utf8::is_white_space(last));
}

CsvExport plan_csv_export(const ImageView& view, const Content& content) {
  CsvExport plan;
  plan.in_row_order = content.in_row_order;
  plan.version = image_version(view);
  plan.image_size = view.size;
  // One row per record and declaration at most: growing the rows instead
  // would copy them over and over on large images.
  plan.rows.reserve(content.records.size() + content.namespaces.size());
  Planner planner(plan);
  if (content.in_row_order) {
    plan_in_row_order(content, planner);
  } else {
    plan_by_namespace(content, planner);
  }
  return plan;
}

void write_csv(std::ostream& out, const CsvExport& plan, std::string_view files_prefix) {
  const bool needs_files =
      std::any_of(plan.rows.begin(), plan.rows.end(),
                  [](const ExportRow& row) { return row.kind == ExportRow::Kind::file_row; });
  if (needs_files && !csv_field_can_hold(files_prefix)) {
    throw std::invalid_argument("the path `" + std::string(files_prefix) +
                                "` of the value files cannot be written in a CSV field");
  }
  out << "# " << plan.image_size << " bytes";
  if (plan.version) {
    out << ", format version " << (*plan.version == PageFormat::VERSION1 ? 1 : 2);
  }
  out << "\ntype,key,encoding,value\n";
  for (const ExportRow& row : plan.rows) {
    switch (row.kind) {
      case ExportRow::Kind::namespace_row:
        out << "namespace," << row.key << ",,\n";
        break;
      case ExportRow::Kind::data_row:
        out << "data," << row.key << ',' << row.encoding << ',' << row.value << '\n';
        break;
      case ExportRow::Kind::file_row:
        out << "file," << row.key << ',' << row.encoding << ',' << files_prefix << row.file_name
            << '\n';
        break;
    }
  }
}

}  // namespace kelp
