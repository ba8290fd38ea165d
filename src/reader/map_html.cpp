/*
 * Writes an HTML map of an image by cutting the MAP_HTML template at three markers and filling in
 * the stylesheet, a JSON data block and the script. MapWriter turns each page into a string of
 * one-character cells and a list of items, classing every item by soundness, violations and
 * namespace declarations. It tallies free entries and used pages as pages pass, so the summary can
 * only be written after the page loop. Every JSON piece passes through script_safe because it sits
 * inside a script element.
 */
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kelp/reader_map.hpp"
#include "kelp/reader_report.hpp"
#include "reader/map_template.hpp"
#include "reader/value_text.hpp"
#include "text/hex.hpp"

namespace kelp {

namespace {

constexpr std::size_t STRING_EXCERPT_SIZE = 40;

// Packs page and entry into one sortable number with the entry in the low 8 bits, e.g. page 3,
// entry 5 gives 773.
std::uint64_t place(std::size_t page, std::size_t entry) {
  return std::uint64_t{page} << 8 | entry;
}

// JSON text that may stand inside a script element: "</" never closes it.
std::string script_safe(const nlohmann::json& value) {
  // ensure_ascii is on, so every non-ASCII character is escaped and bad UTF-8 becomes U+FFFD.
  const std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    safe += text[i];
    // The backslash turns "</" into "<\/", which JSON reads back as "</" but HTML does not take as
    // the start of a closing tag.
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') safe += '\\';
  }
  return safe;
}

bool item_sound(const Item& item) {
  // The entry CRC and the type must hold for every item. Stored data also needs its span followed
  // and its data CRC good; other items need a span of 1 or a followed span.
  if (item.state == EntryState::illegal || !item.crc_good() || !item.known_type()) return false;
  if (const auto* data = std::get_if<StoredData>(&item.value)) {
    return item.span_followed && data->crc_good();
  }
  return item.span == 1 || item.span_followed;
}

std::string excerpt(const Item& item) {
  if (const auto* number = std::get_if<std::uint64_t>(&item.value)) return std::to_string(*number);
  if (const auto* number = std::get_if<std::int64_t>(&item.value)) return std::to_string(*number);
  if (const auto* index = std::get_if<BlobIndex>(&item.value)) {
    return std::to_string(index->total_size) + " bytes in " + std::to_string(index->chunk_count) +
           " chunks from " + std::to_string(index->chunk_start);
  }
  const auto* data = std::get_if<StoredData>(&item.value);
  if (data == nullptr) return "";
  std::span<const std::uint8_t> bytes = data->bytes;
  // A string's trailing NUL is dropped before cutting, so it is neither shown nor counted toward
  // the 40-byte limit. A 100-byte string shows its first 40 bytes and "...".
  if (item.known_type() && item.type() == ItemType::SZ) {
    if (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
    const bool cut = bytes.size() > STRING_EXCERPT_SIZE;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                std::min(bytes.size(), STRING_EXCERPT_SIZE));
    return quoted_text(text) + (cut ? "..." : "");
  }
  const bool cut = bytes.size() > BLOB_EXCERPT_SIZE;
  return std::to_string(data->size) +
         " bytes: " + hex_bytes(bytes.first(std::min(bytes.size(), BLOB_EXCERPT_SIZE))) +
         (cut ? "..." : "");
}

// The entries of a blob share a group: its index and its chunks, which the
// index finds by key, namespace and the half of the chunk numbers it starts.
std::string group_of(const Item& item) {
  if (!item.known_type()) return "";
  std::uint8_t start = 0;
  if (item.type() == ItemType::BLOB_IDX) {
    if (const auto* index = std::get_if<BlobIndex>(&item.value)) start = index->chunk_start;
  } else if (item.type() == ItemType::BLOB_DATA) {
    // The top bit of the chunk index picks the half of the chunk numbers, matching the index's
    // chunk_start. For example, chunk 0x83 falls in the group with start 0x80.
    start = item.chunk_index & 0x80;
  } else {
    return "";
  }
  return std::to_string(item.ns) + "/" + std::to_string(start) + "/" + printable_key(item.key);
}

class MapWriter {
 public:
  MapWriter(const Content& content, const std::vector<Finding>& findings) : content_(content) {
    for (const Namespace& declaration : content.namespaces()) {
      declarations_.push_back(place(declaration.page, declaration.entry));
    }
    // Both lists are sorted so that kind_of can find places by binary search.
    std::sort(declarations_.begin(), declarations_.end());
    for (const Finding& finding : findings) {
      // Only violations that name both a page and an entry mark a cell.
      if (finding.severity == Severity::violation && finding.page && finding.entry) {
        violations_.push_back(place(*finding.page, *finding.entry));
      }
    }
    std::sort(violations_.begin(), violations_.end());
  }

  nlohmann::json page_json(const PageView& page) {
    // Every cell starts as free, and each item overwrites the cells it takes.
    std::string cells(MAX_ENTRIES, static_cast<char>(CellKind::free));
    nlohmann::json items = nlohmann::json::array();
    for (const Item& item : page.items) {
      const char kind = kind_of(page, item);
      // Clamped to MAX_ENTRIES so that a span running off the page marks no cell past it. The
      // item's listed length shrinks to match.
      const std::size_t end = std::min(item.entry + item.entries_taken(), MAX_ENTRIES);
      for (std::size_t e = item.entry; e < end; ++e) cells[e] = kind;
      // Each item is a positional array: entry, entries taken, key, namespace, type name, excerpt
      // and blob group.
      items.push_back({item.entry, end - item.entry, printable_key(item.key), namespace_of(item),
                       item.known_type() ? type_name(item.type_code) : "unknown", excerpt(item),
                       group_of(item)});
    }
    std::size_t used = 0;
    // Entries in any state but empty count as used, erased ones included.
    for (const EntryState state : page.entries) used += state == EntryState::empty ? 0 : 1;
    free_ += static_cast<std::size_t>(std::count(cells.begin(), cells.end(), 'f'));
    if (used > 0) ++pages_used_;  // pages holding entries, not merely started
    nlohmann::json json = {{"state", to_string(page.state)},
                           {"used", used},
                           {"cells", cells},
                           {"items", std::move(items)}};
    // An unstarted page has no sequence to show, so null takes its place.
    json["sequence"] = page.state == PageState::unstarted ? nlohmann::json(nullptr)
                                                          : nlohmann::json(page.header.sequence);
    return json;
  }

  std::size_t free_entries() const { return free_; }
  std::size_t pages_used() const { return pages_used_; }

 private:
  char kind_of(const PageView& page, const Item& item) const {
    // The order of these tests decides the colour. Erased comes before damaged, and damaged before
    // declaration, so a declaration that fails a check still shows as damaged.
    if (item.state == EntryState::erased) return static_cast<char>(CellKind::erased);
    if (!item_sound(item) ||
        std::binary_search(violations_.begin(), violations_.end(), place(page.index, item.entry))) {
      return static_cast<char>(CellKind::damaged);
    }
    if (std::binary_search(declarations_.begin(), declarations_.end(),
                           place(page.index, item.entry))) {
      return static_cast<char>(CellKind::namespace_declaration);
    }
    // Only sound items reach this switch, so the type is known here. Anything other than a string
    // or a blob part shows as an integer.
    switch (item.type()) {
      case ItemType::SZ:
        return static_cast<char>(CellKind::string);
      case ItemType::BLOB:
      case ItemType::BLOB_DATA:
        return static_cast<char>(CellKind::blob_chunk);
      case ItemType::BLOB_IDX:
        return static_cast<char>(CellKind::blob_index);
      default:
        return static_cast<char>(CellKind::integer);
    }
  }

  std::string namespace_of(const Item& item) const {
    // Items in a declared namespace show its name, while any other shows "#" and its index, e.g.
    // "#7".
    const Namespace* declared = content_.find_namespace(item.ns);
    if (declared != nullptr) return printable_key(declared->name);
    std::string number = "#";  // undeclared: its index
    number += std::to_string(item.ns);
    return number;
  }

  const Content& content_;
  std::vector<std::uint64_t> declarations_;
  std::vector<std::uint64_t> violations_;
  std::size_t free_ = 0;
  std::size_t pages_used_ = 0;
};

nlohmann::json findings_json(const std::vector<Finding>& findings) {
  nlohmann::json list = nlohmann::json::array();
  for (const Finding& finding : findings) {
    // Each finding becomes an array of severity, page, entry and description, with null where it
    // names no page or entry.
    list.push_back({to_string(finding.severity),
                    finding.page ? nlohmann::json(*finding.page) : nlohmann::json(nullptr),
                    finding.entry ? nlohmann::json(*finding.entry) : nlohmann::json(nullptr),
                    describe(finding)});
  }
  return list;
}

// The template around the data: what comes before `marker`, and after it.
std::pair<std::string_view, std::string_view> split(std::string_view text,
                                                    std::string_view marker) {
  const std::size_t at = text.find(marker);
  // The marker itself is dropped from both parts.
  return {text.substr(0, at), text.substr(at + marker.size())};
}

}  // namespace

void write_map_html(std::ostream& out, std::span<const std::uint8_t> image, const Content& content,
                    const std::vector<Finding>& findings) {
  // Three cuts give four parts: before the style, between style and data, between data and script,
  // and after the script.
  const auto [head, rest] = split(MAP_HTML, "/*STYLE*/");
  const auto [middle, after_data] = split(rest, "<!--DATA-->");
  const auto [between, tail] = split(after_data, "/*SCRIPT*/");
  out << head << MAP_CSS << middle;
  // The data object is opened by hand so that pages stream out one at a time instead of being
  // gathered into one tree.
  out << R"(<script id="kelp-map-data" type="application/json">{"schema":"kelp-map",)"
      << R"("schema_version":)" << JSON_SCHEMA_VERSION << R"(,"pages":[)";
  MapWriter writer(content, findings);
  PageView page;
  // One PageView is reused across pages and passed to read_page each time.
  for (std::size_t p = 0; p < page_count(image); ++p) {
    read_page(image, p, page);
    // Pages are separated by ",\n", with nothing before the first.
    out << (p == 0 ? "" : ",\n") << script_safe(writer.page_json(page));
  }
  const std::size_t violations = static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(),
      [](const Finding& finding) { return finding.severity == Severity::violation; }));
  // notes counts every finding that is not a violation.
  const nlohmann::json summary = {{"pages", page_count(image)},
                                  {"pages_used", writer.pages_used()},
                                  {"free_entries", writer.free_entries()},
                                  {"trailing_bytes", trailing_bytes(image)},
                                  {"violations", violations},
                                  {"notes", findings.size() - violations}};
  // Closes the pages array, then adds the summary and findings and closes both the object and the
  // script element.
  out << "],\n\"summary\":" << script_safe(summary)
      << ",\n\"findings\":" << script_safe(findings_json(findings)) << "}</script>\n";
  // The rest of the template follows, with the script placed at its marker.
  out << between << MAP_JS << tail;
}

}  // namespace kelp
