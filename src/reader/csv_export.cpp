/*
 * Plans a CSV export of a partition's content and writes it. A Planner turns namespace
 * declarations and records into ExportRow values for an ExportSink, or reports each item it cannot
 * express as left out, with a reason. A value that cannot sit in a CSV field becomes a file row
 * that carries the bytes and a generated file name. In row order, items are planned as written,
 * with declarations placed between records by records_before. Otherwise, current values are
 * grouped by namespace. The image overload of plan_csv_export collects everything in memory, and
 * write_csv checks the file path prefix before writing the head and the rows.
 */
#include <algorithm>
#include <array>
#include <stdexcept>

#include "kelp/reader_export.hpp"
#include "reader/dump_support.hpp"
#include "reader/value_text.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace kelp {

namespace {

bool is_control(char32_t c) {
  // Covers the C0 controls, DEL and the C1 range, so CR and LF count as controls.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A key or namespace name goes between two commas: any UTF-8 without a
// comma or a line end comes back as it was.
std::optional<std::string> key_problem(std::string_view key) {
  // Returns nothing when the name can be written, else a phrase that callers put into their
  // left-out reason.
  if (key.size() > MAX_KEY_LENGTH) return "a key of 16 bytes";
  if (!utf8::is_valid(key)) return "a key that is not UTF-8";
  if (key.find_first_of(",\r\n") != std::string::npos) {
    return "a key holding a comma or a line break";
  }
  return std::nullopt;
}

// Lowercases ASCII letters only, so "ABC" becomes "abc" and other bytes stay as they are.
std::string lower(const char* text) {
  std::string name(text);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// The row number is zero-padded to at least four digits: row 7, key "wifi pass" and ".txt" give
// "0007_wifi_pass.txt", while row 12345 keeps five digits. Every other byte, including each byte
// of a multibyte character, becomes '_', so the row number is what tells two such keys apart.
std::string file_name_for(std::size_t row_number, std::string_view key, const char* extension) {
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
  Planner(const Content& content, ExportSink& sink) : content_(content), sink_(sink) {}

  // A refused namespace is marked in dropped_, so every record under it is left out too.
  void declaration(const Namespace& ns) {
    if (const auto problem = key_problem(ns.name)) {
      leave_out(ns.page, ns.entry, ns.name, "namespace with " + *problem);
      dropped_[ns.index] = true;
      return;
    }
    // The row is reset for each item so that no field carries over from the previous row.
    row_ = ExportRow{};
    row_.kind = ExportRow::Kind::namespace_row;
    row_.key = ns.name.str();
    row_.page = ns.page;
    row_.entry = ns.entry;
    emit();
  }

  void record(const Record& record) {
    if (dropped_[record.ns]) {
      leave_out(record, "its namespace cannot be written");
      return;
    }
    if (const auto problem = key_problem(record.key)) {
      leave_out(record, *problem);
      return;
    }
    row_ = ExportRow{};
    row_.key = record.key.str();
    row_.page = record.page;
    row_.entry = record.entry;
    const RecordValue value = content_.value(record);
    // Numbers are written in decimal, with their lowercased type name as the encoding.
    if (const auto* number = std::get_if<std::uint64_t>(&value)) {
      row_.encoding = lower(type_name(static_cast<std::uint8_t>(record.type)));
      row_.value = std::to_string(*number);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      row_.encoding = lower(type_name(static_cast<std::uint8_t>(record.type)));
      row_.value = std::to_string(*number);
    } else if (record.type == ItemType::SZ) {
      // A false result means string_row has already reported the record as left out, so no row is
      // emitted.
      if (!string_row(record, std::get<std::span<const std::uint8_t>>(value))) return;
    } else {
      blob_row(std::get<std::span<const std::uint8_t>>(value));
    }
    emit();
  }

  void leave_out(const Record& record, std::string reason) {
    leave_out(record.page, record.entry, record.key, std::move(reason));
  }

  void leave_out(std::size_t page, std::size_t entry, std::string_view key, std::string reason) {
    // The report carries the page, the entry, its offset from entry_offset, a copy of the key and
    // the reason.
    sink_.left_out({page, entry, entry_offset(page, entry), std::string(key), std::move(reason)});
  }

 private:
  // rows_ counts emitted rows, so to_file, which runs before this, names its file after row rows_
  // + 1.
  void emit() {
    ++rows_;
    sink_.row(row_);
  }

  bool string_row(const Record& record, std::span<const std::uint8_t> bytes) {
    // The terminating zero is required and is stripped. Text that fits goes inline; otherwise it
    // goes to a .txt file without the zero.
    if (bytes.empty() || bytes.back() != 0) {
      leave_out(record, "a string without its terminating zero byte");
      return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
    if (!utf8::is_valid(text)) {
      leave_out(record, "a string that is not UTF-8");
      return false;
    }
    row_.encoding = "string";
    if (csv_field_can_hold(text)) {
      row_.value = text;
    } else {
      to_file(bytes.first(bytes.size() - 1), ".txt");
    }
    return true;
  }

  // A blob goes inline as binary when its bytes read as a plain field. Otherwise it goes as hex
  // when it has at most HEX_INLINE_LIMIT bytes, and to a .dat file beyond that. A short blob
  // containing a comma, for instance, is written as hex.
  void blob_row(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (csv_field_can_hold(text)) {
      row_.encoding = "binary";
      row_.value = text;
    } else if (bytes.size() <= HEX_INLINE_LIMIT) {
      row_.encoding = "hex2bin";
      row_.value = hex_bytes(bytes);
    } else {
      row_.encoding = "binary";
      to_file(bytes, ".dat");
    }
  }

  void to_file(std::span<const std::uint8_t> bytes, const char* extension) {
    row_.kind = ExportRow::Kind::file_row;
    row_.file_bytes.assign(bytes.begin(), bytes.end());
    // The name uses row_.key, which record() sets before it reaches here.
    row_.file_name = file_name_for(rows_ + 1, row_.key, extension);
  }

  const Content& content_;
  ExportSink& sink_;
  ExportRow row_;
  std::size_t rows_ = 0;
  std::array<bool, 256> dropped_{};  // namespaces whose name cannot be written
};

// The items as written: declarations and every record still marked written.
void plan_in_row_order(const Content& content, Planner& planner) {
  const std::vector<Record>& records = content.records();
  auto ns = content.namespaces().begin();
  const auto end = content.namespaces().end();
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Each declaration with records_before <= i is planned before record i, so a namespace
    // declared after the first k records comes just before record k. Declarations after the last
    // record are planned at the end.
    for (; ns != end && ns->records_before <= i; ++ns) planner.declaration(*ns);
    if (records[i].standing != Standing::erased) planner.record(records[i]);
  }
  for (; ns != end; ++ns) planner.declaration(*ns);
}

// The current values, namespace 0 first, then each declared namespace.
void plan_by_namespace(const Content& content, Planner& planner) {
  const std::vector<Record>& records = content.records();
  // The current records by namespace index, each in write order.
  std::array<std::size_t, 257> starts{};
  for (const Record& record : records) {
    if (record.standing == Standing::current) ++starts[record.ns + 1u];
  }
  for (std::size_t i = 0; i < 256; ++i) starts[i + 1] += starts[i];
  std::vector<std::uint32_t> by_namespace(starts[256]);
  std::array<std::size_t, 256> next{};
  std::copy(starts.begin(), starts.end() - 1, next.begin());
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    if (records[i].standing == Standing::current) by_namespace[next[records[i].ns]++] = i;
  }
  const auto current_in = [&](std::size_t index) {
    for (std::size_t i = starts[index]; i < starts[index + 1]; ++i) {
      planner.record(records[by_namespace[i]]);
    }
  };
  // Namespace 0's records come first; if index 0 is also declared, its declaration follows them,
  // and its records are not repeated.
  current_in(0);
  for (std::size_t index = 0; index < 256; ++index) {
    const Namespace* ns = content.find_namespace(static_cast<std::uint8_t>(index));
    if (ns == nullptr) continue;
    planner.declaration(*ns);
    if (index != 0) current_in(index);
  }
  // Records in an undeclared nonzero namespace were not planned above, so each one is reported as
  // left out.
  for (const Record& record : records) {
    if (record.standing == Standing::current && record.ns != 0 &&
        content.find_namespace(record.ns) == nullptr) {
      planner.leave_out(record,
                        "namespace index " + std::to_string(record.ns) + " is not declared");
    }
  }
}

}  // namespace

bool csv_field_can_hold(std::string_view text) {
  // Text fits inline only if it is UTF-8, holds no comma and no control character (which rules out
  // line ends), and neither begins nor ends with white space. Empty text fits.
  if (!utf8::is_valid(text) || text.find(',') != std::string_view::npos) return false;
  char32_t first = 0;
  char32_t last = 0;
  for (std::string_view rest = text; !rest.empty();) {
    // The validity check above means every step decodes, so the result is dereferenced without a
    // check.
    const auto decoded = utf8::decode(rest);
    if (is_control(decoded->code_point)) return false;
    // rest still has its full length only on the first step, so first holds the first code point.
    if (rest.size() == text.size()) first = decoded->code_point;
    last = decoded->code_point;
    rest.remove_prefix(decoded->length);
  }
  return text.empty() || (!utf8::is_white_space(first) && !utf8::is_white_space(last));
}

ExportHead export_head(std::span<const std::uint8_t> image, const Content& content) {
  ExportHead head;
  head.in_row_order = content.in_row_order();
  // The version stays empty when version_byte_of finds none, and the head then omits it.
  head.version = version_byte_of(image);
  head.image_size = image.size();
  return head;
}

void plan_csv_export(const Content& content, ExportSink& sink) {
  Planner planner(content, sink);
  for (const UnreadValue& unread : content.unread()) {
    planner.leave_out(unread.page, unread.entry, unread.key, unread.reason());
  }
  if (content.in_row_order()) {
    plan_in_row_order(content, planner);
  } else {
    plan_by_namespace(content, planner);
  }
}

CsvExport plan_csv_export(std::span<const std::uint8_t> image, const Content& content) {
  // A local sink that appends every row and every left-out item to the plan it returns. The head
  // fields are set first through the plan's ExportHead base.
  class Collect : public ExportSink {
   public:
    void row(const ExportRow& row) override { plan.rows.push_back(row); }
    void left_out(const LeftOut& left_out) override { plan.left_out.push_back(left_out); }
    CsvExport plan;
  } collect;
  static_cast<ExportHead&>(collect.plan) = export_head(image, content);
  plan_csv_export(content, collect);
  return std::move(collect.plan);
}

void write_csv_head(std::ostream& out, const ExportHead& head) {
  out << "# " << head.image_size << " bytes";
  if (head.version) {
    // Any version byte other than VERSION1 is reported as version 2.
    out << ", format version " << (*head.version == VERSION1 ? 1 : 2);
  }
  out << "\ntype,key,encoding,value\n";
}

void write_csv_row(std::ostream& out, const ExportRow& row, std::string_view files_prefix) {
  switch (row.kind) {
    case ExportRow::Kind::namespace_row:
      // Keys and values are written raw, because the planner only keeps keys that key_problem
      // accepts and values that fit a field or are hex.
      out << "namespace," << row.key << ",,\n";
      break;
    case ExportRow::Kind::data_row:
      out << "data," << row.key << ',' << row.encoding << ',' << row.value << '\n';
      break;
    case ExportRow::Kind::file_row:
      // The prefix is checked here too, since this can be called without write_csv.
      if (!csv_field_can_hold(files_prefix)) {
        throw std::invalid_argument("the path `" + std::string(files_prefix) +
                                    "` of the value files cannot be written in a CSV field");
      }
      out << "file," << row.key << ',' << row.encoding << ',' << files_prefix << row.file_name
          << '\n';
      break;
  }
}

void write_csv(std::ostream& out, const CsvExport& plan, std::string_view files_prefix) {
  const bool needs_files =
      std::any_of(plan.rows.begin(), plan.rows.end(),
                  [](const ExportRow& row) { return row.kind == ExportRow::Kind::file_row; });
  // An unwritable prefix is accepted when no row uses it. It is checked before anything is
  // written, so a failure leaves no partial output.
  if (needs_files && !csv_field_can_hold(files_prefix)) {
    throw std::invalid_argument("the path `" + std::string(files_prefix) +
                                "` of the value files cannot be written in a CSV field");
  }
  write_csv_head(out, plan);
  for (const ExportRow& row : plan.rows) write_csv_row(out, row, files_prefix);
}

}  // namespace kelp
