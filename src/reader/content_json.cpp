/*
 * Writes a partition's content as one JSON document: a header from open_document, then an array of
 * namespaces. Each namespace carries its index, its name, its current records in write order and,
 * when the content is in row order, the values that later rows replaced. Both record lists are
 * grouped by namespace with a counting sort over the 256 possible indexes. The sort counts records
 * into starts[ns + 1], takes a running sum, then places records with a moving cursor, which keeps
 * write order within each namespace. write_record renders one record as a number, as text or as
 * base64 bytes.
 */
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "kelp/reader_report.hpp"
#include "reader/json_support.hpp"
#include "reader/value_text.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace kelp {

namespace {

// `before`: for a superseded value, how many of its namespace's current values
// were written before it.
void write_record(std::string& out, const Content& content, const Record& record,
                  std::optional<std::uint64_t> before = std::nullopt) {
  ObjectWriter json(out);
  json.text_with_hex("key", record.key, "key_hex");
  json.text("type", type_word(record));
  // Only superseded records pass `before`, so current records never carry the field.
  if (before) json.number("before", *before);
  const RecordValue value = content.value(record);
  // The value is an unsigned number, a signed number or a byte span; a number ends the object with
  // a plain value field.
  if (const auto* number = std::get_if<std::uint64_t>(&value)) {
    json.number("value", *number);
    return;
  }
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    json.number("value", *number);
    return;
  }
  const auto bytes = std::get<std::span<const std::uint8_t>>(value);
  // A string is shown as text only when its last byte is the terminating zero and the bytes before
  // it are UTF-8; the zero is left out of the text. An empty span, or one without the terminator,
  // falls through to base64.
  if (record.type == ItemType::SZ && !bytes.empty() && bytes.back() == 0) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
    if (utf8::is_valid(text)) {
      json.text("value", text);
      return;
    }
  }
  // Every other value, including a malformed string, gets its byte count and the base64 of all its
  // bytes. The nested slot takes raw text, so the quotes are added here.
  json.number("size", std::uint64_t{bytes.size()});
  std::string& encoded = json.nested("value_base64");
  encoded += '"';
  encoded += base64_text(bytes);
  encoded += '"';
}

// In an image as the generator writes it, the values that a later row of the
// same key replaced, by namespace, each with the number of the namespace's
// current values written before it, so that building from the document
// writes them again in their place.
struct Superseded {
  // Namespace n's entries are records[starts[n] .. starts[n + 1]); starts[0] stays 0 and
  // starts[256] is the total.
  std::array<std::size_t, 257> starts{};
  std::vector<std::pair<std::uint32_t, std::uint64_t>> records;  // index, before
};

Superseded superseded_records(const Content& content) {
  Superseded result;
  // Outside row order every start stays 0, so write_superseded adds nothing to any namespace.
  if (!content.in_row_order()) return result;
  const std::vector<Record>& records = content.records();
  std::array<std::uint64_t, 256> current{};
  std::vector<std::pair<std::uint32_t, std::uint64_t>> in_order;
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    // current[ns] counts the current records seen so far in that namespace. For example, namespace
    // 3 holding rows current A, older B, current C gives B a before of 1. Records with other
    // standings are neither listed nor counted.
    if (record.standing == Standing::older) {
      in_order.emplace_back(i, current[record.ns]);
      ++result.starts[record.ns + 1u];
    } else if (record.standing == Standing::current) {
      ++current[record.ns];
    }
  }
  // The running sum turns counts into offsets: counts 0, 2, 1 for namespaces 0 to 2 become starts
  // 0, 0, 2, 3.
  for (std::size_t i = 0; i < 256; ++i) result.starts[i + 1] += result.starts[i];
  result.records.resize(in_order.size());
  std::array<std::size_t, 256> next{};
  std::copy(result.starts.begin(), result.starts.end() - 1, next.begin());
  // Entries are placed in record order, so each namespace's slice keeps write order.
  for (const auto& entry : in_order) result.records[next[records[entry.first].ns]++] = entry;
  return result;
}

void write_superseded(JsonOut& json, const Content& content, const Superseded& superseded,
                      std::size_t index) {
  const std::size_t begin = superseded.starts[index];
  const std::size_t end = superseded.starts[index + 1];
  // A namespace without replaced values gets no superseded field at all.
  if (begin == end) return;
  json.text() += ",\"superseded\":[";
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) json.text() += ',';
    const auto& [record, before] = superseded.records[i];
    write_record(json.text(), content, content.records()[record], before);
    json.maybe_flush();
  }
  json.text() += ']';
}

}  // namespace

void write_content_json(std::ostream& out, std::span<const std::uint8_t> image,
                        const Content& content, std::optional<std::uint64_t> partition_offset) {
  const std::vector<Record>& records = content.records();
  // The current records by namespace index, each in write order: counted,
  // then placed.
  std::array<std::size_t, 257> starts{};
  // A namespace is listed when it holds a current record or is declared, even if it is empty.
  std::array<bool, 256> shown{};
  for (const Record& record : records) {
    if (record.standing == Standing::current) ++starts[record.ns + 1u];
  }
  for (std::size_t i = 0; i < 256; ++i) {
    // shown is read before the running sum, while starts[i + 1] still holds the plain count.
    shown[i] = starts[i + 1] > 0;
    starts[i + 1] += starts[i];
  }
  for (const Namespace& ns : content.namespaces()) shown[ns.index] = true;
  // by_namespace[starts[n] .. starts[n + 1]) are the positions in records of namespace n's current
  // records.
  std::vector<std::uint32_t> by_namespace(starts[256]);
  std::array<std::size_t, 256> next{};
  std::copy(starts.begin(), starts.end() - 1, next.begin());
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    if (records[i].standing == Standing::current) by_namespace[next[records[i].ns]++] = i;
  }
  const Superseded superseded = superseded_records(content);
  JsonOut json(out);
  // The buffer starts from the header text, and the final "]}" closes both the namespaces array
  // and the object, so the header must leave its object open.
  json.text() = open_document("kelp-partition-content", image, partition_offset);
  json.text() += ",\"namespaces\":[";
  bool first_namespace = true;
  for (std::size_t index = 0; index < 256; ++index) {
    if (!shown[index]) continue;
    if (!first_namespace) json.text() += ',';
    first_namespace = false;
    json.text() += "{\"index\":" + std::to_string(index) + ",\"name\":";
    const Namespace* declared = content.find_namespace(static_cast<std::uint8_t>(index));
    if (declared != nullptr) {
      append_json_string(json.text(), declared->name);
      if (!utf8::is_valid(declared->name.view())) {
        json.text() += ",\"name_hex\":";
        append_json_string(json.text(), hex_bytes(as_bytes(declared->name)));
      }
    } else {
      // A namespace listed only because it holds records, with no declaration, gets a null name.
      json.text() += "null";
    }
    json.text() += ",\"keys\":[";
    for (std::size_t i = starts[index]; i < starts[index + 1]; ++i) {
      if (i > starts[index]) json.text() += ',';
      write_record(json.text(), content, records[by_namespace[i]]);
      json.maybe_flush();
    }
    json.text() += ']';
    write_superseded(json, content, superseded, index);
    json.text() += '}';
  }
  json.text() += "]}\n";
}

}  // namespace kelp
