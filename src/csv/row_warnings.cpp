/*
 * Sends findings about rows the generator accepts but that may not mean what they say to a
 * callback, each with the reader's path, current line and a column counted from 1. check runs
 * before each row is written; its placement check keeps two KeyLines tables, one for namespace
 * index 0 and one for the current namespace, the latter emptied at each declaration, so a repeated
 * key is reported with its first line. Base64 file rows are checked through watched_reader, once
 * their file is read.
 */
#include "row_warnings.hpp"

#include "image/key_check.hpp"
#include "image/value_conversion.hpp"
#include "kelp/format.hpp"
#include "text/escape.hpp"
#include "text/text.hpp"

namespace kelp {

namespace {

// Skipped characters as a message shows them: printable ASCII as it is, every
// other byte as \xNN, at most 32 of them.
std::string shown_characters(std::string_view text) {
  constexpr std::size_t MAX_SHOWN = 32;
  std::string shown = "`";
  // The cut is made before escaping, so 32 counts input bytes, not shown characters.
  shown += escaped(text.substr(0, MAX_SHOWN), Escapes::printable_ascii);
  if (text.size() > MAX_SHOWN) shown += "...";
  return shown + "`";
}

bool is_base64(const CsvRow& row) {
  // The length first: most rows are integers, and every row passes here.
  constexpr std::size_t NAME_LENGTH = 6;
  return row.encoding && row.encoding->size() == NAME_LENGTH &&
         parse_encoding(*row.encoding) == Encoding::base64;
}

}  // namespace

std::optional<std::string> base64_warning(std::string_view key, const ValueView& value) {
  const std::string skipped = skipped_base64(value);
  if (skipped.empty()) return std::nullopt;
  return "base64 value of key " + quoted(key) + ": " + shown_characters(skipped) +
         (skipped.size() == 1 ? " is" : " are") + " not Base64 data and skipped";
}

RowWarnings::RowWarnings(const CsvReader& csv, FindingReport report)
    : csv_(csv), report_(std::move(report)) {}

void RowWarnings::warn(std::size_t column, const CsvRow& row, std::string message) {
  CsvFinding finding{CsvSeverity::warning, csv_.path(),       csv_.line_number(), column,
                     std::nullopt,         std::move(message)};
  if (row.key) finding.key = std::string(*row.key);
  report_(std::move(finding));
}

void RowWarnings::warn(CsvColumn column, const CsvRow& row, std::string message) {
  const auto position = csv_.position(column);
  // Header positions count from 0 and columns from 1: value at position 3 is column 4; a lacking
  // column gives 0.
  warn(position ? *position + 1 : 0, row, std::move(message));
}

void RowWarnings::check(const CsvRow& row) {
  // A header of 4 names and the row a,data,string,x,y give 5 fields, so the warning points at
  // column 5, the first ignored one.
  if (row.field_count > csv_.column_count()) {
    const std::size_t columns = csv_.column_count();
    warn(columns + 1, row,
         "fields after column " + std::to_string(columns) +
             " are ignored: a CSV field cannot hold a comma; use a file row");
  }
  check_type(row);
  check_place(row);
  // File rows are checked after their file is read, through watched_reader.
  if (row.type != "file" && row.value && is_base64(row)) {
    check_base64(row, ValueView::text(*row.value));
  }
}

void RowWarnings::check_type(const CsvRow& row) {
  if (!row.type || *row.type == "namespace" || *row.type == "file" || *row.type == "data") return;
  warn(CsvColumn::type, row,
       "type " + quoted(*row.type) +
           " is neither `namespace` nor `file` nor `data`; the row is read as data");
}

void RowWarnings::check_place(const CsvRow& row) {
  // Keys the generator refuses are no place; past 255 namespaces nothing is written.
  if (!row.key || !is_storable_key(*row.key) || namespaces_ > MAX_NAMESPACES) return;
  const std::string_view key = *row.key;
  const bool declares = row.type == "namespace";
  if (!declares && namespaces_ == 0) {
    warn(CsvColumn::key, row,
         "key " + quoted(key) +
             " comes before the first namespace: it is written under namespace index 0, where "
             "a device's lookups by namespace never find it; declare a namespace first");
  }
  const KeyLines::FirstUse use{csv_.line_number(), declares};
  // Declarations and keys before the first namespace share index 0's table, so a namespace name
  // can collide with such a key; each declaration then empties current_, even a repeated one.
  const auto first =
      declares || namespaces_ == 0 ? index_zero_.insert(key, use) : current_.insert(key, use);
  if (declares) {
    ++namespaces_;
    namespace_ = key;
    current_.clear();
  }
  if (!first) return;
  const std::string at = " (first at line " + std::to_string(first->line) + ")";
  if (declares && first->declares_namespace) {
    warn(CsvColumn::key, row,
         "namespace " + quoted(key) + " is declared again" + at +
             ": the image holds both declarations, and the rows after this one go to the new one");
  } else if (declares || first->declares_namespace) {
    // Exactly one side is a declaration, e.g. data key cfg before any namespace, then namespace
    // cfg.
    warn(CsvColumn::key, row,
         "key " + quoted(key) +
             " is written twice in namespace index 0, which holds the "
             "namespace names" +
             at + "; the image holds both copies");
  } else if (namespaces_ == 0) {
    // Both are data rows before the first namespace; a declaration never reaches here, as the
    // branches above take it.
    warn(CsvColumn::key, row,
         "key " + quoted(key) + " is written twice before the first namespace" + at +
             "; the image holds both copies");
  } else {
    warn(CsvColumn::key, row,
         "key " + quoted(key) + " is written twice in namespace " + quoted(namespace_) + at +
             "; the image holds both copies");
  }
}

void RowWarnings::check_base64(const CsvRow& row, const ValueView& value) {
  // A row without a key is named by an empty key in the message.
  if (auto message = base64_warning(row.key.value_or(""), value)) {
    warn(CsvColumn::value, row, std::move(*message));
  }
}

bool RowWarnings::watches_file(const CsvRow& row) const {
  return row.type == "file" && is_base64(row);
}

ValueFileReader RowWarnings::watched_reader(const CsvRow& row, const ValueFileReader& read_file) {
  // Captures this, the row and read_file by reference, so the reader must not be called after
  // either is gone; a read that throws warns nothing.
  return [this, &row, &read_file](const std::string& path, std::string_view key,
                                  std::size_t max_bytes) {
    std::vector<std::uint8_t> content = read_file(path, key, max_bytes);
    // The warning goes out after the read and before the caller stores the content.
    check_base64(row, ValueView::bytes(content));
    return content;
  };
}

}  // namespace kelp
