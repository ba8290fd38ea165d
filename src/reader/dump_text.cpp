/*
 * Writes a readable dump: one summary line for the image, then per page a line with state, state
 * word, sequence, version and header CRC, followed by entry lines for pages that are not blank.
 * Each item is one line with place, namespace and its name, type, span, key, CRC and value; runs
 * of blank empty entries shrink to one range line, and empty entries holding bytes are flagged.
 * One DumpIndex serves all pages and is asked in image order. Offsets are hex, with the file
 * offset in parentheses when the partition offset is non-zero.
 */
#include <string>

#include "kelp/reader_report.hpp"
#include "reader/dump_support.hpp"
#include "reader/value_text.hpp"
#include "text/hex.hpp"

namespace kelp {

namespace {

// An offset in the image, and in its file when the image lies elsewhere in it.
std::string at(std::uint64_t offset, std::uint64_t file_base) {
  // A base of 0 means image and file offsets agree, so the second would only repeat the first.
  if (file_base == 0) return hex_number(offset, HexCase::lower);
  return hex_number(offset, HexCase::lower) + " (file " +
         hex_number(file_base + offset, HexCase::lower) + ")";
}

// Both CRCs are padded to 8 hex digits so they line up.
std::string crc_text(std::uint32_t stored, std::uint32_t computed) {
  if (stored == computed) return "good";
  return "bad (stored " + hex_number(stored, HexCase::lower, 8) + ", computed " +
         hex_number(computed, HexCase::lower, 8) + ")";
}

std::string page_line(const PageView& page, std::uint64_t file_base) {
  std::string line =
      "page " + std::to_string(page.index) + " at " + at(page.offset, file_base) + ": ";
  // A blank page has an all-0xFF header, so its fields would say nothing.
  if (page.blank) return line + "never started (all 0xFF)";
  const PageHeader& header = page.header;
  line += std::string(to_string(page.state)) + " (" +
          hex_number(header.state_word, HexCase::lower, 8) + "), sequence " +
          std::to_string(header.sequence) + ", version ";
  if (header.version == VERSION1) {
    line += "1";
  } else if (header.version == VERSION2) {
    line += "2";
  } else {
    // A byte matching neither version is shown raw in hex.
    line += "byte " + hex_number(header.version, HexCase::lower);
  }
  return line + ", header CRC " + crc_text(header.stored_crc, header.computed_crc);
}

std::string data_text(const Item& item, const StoredData& data) {
  std::string text;
  // Same text rule as the JSON dump; otherwise a hex excerpt, with "..." when fewer bytes are
  // shown than the declared size.
  if (item.type() == ItemType::SZ && data.complete() && data.size > 0 && data.bytes.back() == 0) {
    const std::string_view value(reinterpret_cast<const char*>(data.bytes.data()), data.size - 1);
    text = quoted_text(value) + " (";
  } else {
    const std::size_t shown = std::min(data.bytes.size(), BLOB_EXCERPT_SIZE);
    text = hex_bytes(std::span(data.bytes).first(shown));
    if (shown < data.size) text += "...";
    text += " (";
  }
  text += std::to_string(data.size) + " bytes";
  // When the value ran past its span, both sizes are given, e.g. "40 bytes, 16 within the span".
  if (!data.complete()) text += ", " + std::to_string(data.bytes.size()) + " within the span";
  return text + ", data CRC " + crc_text(data.stored_crc, data.computed_crc) + ")";
}

std::string value_text(const Item& item) {
  if (const auto* number = std::get_if<std::uint64_t>(&item.value)) return std::to_string(*number);
  if (const auto* number = std::get_if<std::int64_t>(&item.value)) return std::to_string(*number);
  if (const auto* data = std::get_if<StoredData>(&item.value)) return data_text(item, *data);
  if (const auto* index = std::get_if<BlobIndex>(&item.value)) {
    return "blob of " + std::to_string(index->total_size) + " bytes in " +
           std::to_string(index->chunk_count) + (index->chunk_count == 1 ? " chunk" : " chunks") +
           " from " + std::to_string(index->chunk_start);
  }
  // Reached for unknown type codes, whose value is monostate.
  return "(unknown type)";
}

std::string item_line(const Item& item, DumpIndex& index, std::uint64_t file_base) {
  std::string line = "  entry " + std::to_string(item.entry) + " at " + at(item.offset, file_base) +
                     ": " + to_string(item.state) + ", namespace " + std::to_string(item.ns);
  // Namespace 0 gets no name lookup.
  if (item.ns != 0) {
    if (const StoredKey* name = index.namespace_name(item.ns)) line += " " + quoted_text(*name);
  }
  const char* type = type_name(item.type_code);
  line += ", " + (type != nullptr ? std::string(type)
                                  : "type " + hex_number(item.type_code, HexCase::lower));
  line += ", span " + std::to_string(item.span);
  // The chunk is always shown for BLOB_DATA, and for other types only when the field is not
  // CHUNK_ANY.
  if (item.type_code == static_cast<std::uint8_t>(ItemType::BLOB_DATA) ||
      item.chunk_index != CHUNK_ANY) {
    line += ", chunk " + std::to_string(item.chunk_index);
  }
  line +=
      ", key " + quoted_text(item.key) + ", CRC " + crc_text(item.stored_crc, item.computed_crc);
  // A declaring item shows the namespace it declares instead of a value and skips the standing
  // lookup, which the forward-only cursor allows.
  if (const auto declared = index.declares(item)) {
    return line + ": declares namespace " + std::to_string(*declared);
  }
  line += ": " + value_text(item);
  const auto standing = index.standing(item);
  // Only older copies are marked; other standings add nothing.
  if (standing == Standing::older) line += " [superseded by a later copy]";
  return line;
}

void write_free_run(std::ostream& out, std::size_t first, std::size_t last) {
  if (first == last) {
    out << "  entry " << first << ": empty\n";
  } else {
    out << "  entries " << first << ".." << last << ": empty\n";
  }
}

// Items one line each; runs of free entries as one line.
void write_entries(std::ostream& out, const PageView& page, DumpIndex& index,
                   std::uint64_t file_base) {
  // MAX_ENTRIES lies outside the entry range, so as free_from it means no run is open.
  constexpr std::size_t NONE = MAX_ENTRIES;
  auto item = page.items.begin();
  std::size_t free_from = NONE;
  // Writes the open run from free_from through end - 1 and closes it.
  const auto close_run = [&](std::size_t end) {
    if (free_from != NONE) write_free_run(out, free_from, end - 1);
    free_from = NONE;
  };
  for (std::size_t e = 0; e < MAX_ENTRIES;) {
    // items must be in ascending entry order: the iterator moves only when its entry is reached.
    if (item != page.items.end() && item->entry == e) {
      close_run(e);
      out << item_line(*item, index, file_base) << '\n';
      // Skipping the entries the item takes keeps its data entries from being reported as empty or
      // stray.
      e += item->entries_taken();
      ++item;
    } else if (!page.blank_entries[e]) {
      close_run(e);
      out << "  entry " << e << " at " << at(entry_offset(page.index, e), file_base)
          << ": empty, but holds bytes (a write cut short?)\n";
      ++e;
    } else {
      if (free_from == NONE) free_from = e;
      ++e;
    }
  }
  // Closes a run that reaches the last entry.
  close_run(MAX_ENTRIES);
}

}  // namespace

void write_dump_text(std::ostream& out, std::span<const std::uint8_t> image, const Content& content,
                     std::optional<std::uint64_t> partition_offset) {
  // No offset and offset 0 print alike.
  const std::uint64_t file_base = partition_offset.value_or(0);
  DumpIndex index(content);
  const std::size_t pages = page_count(image);
  out << "image: " << image.size() << " bytes, " << pages << (pages == 1 ? " page" : " pages");
  // Version 0 (none found or unrecognised) adds nothing to the line.
  if (const int version = format_version_of(image)) out << ", format version " << version;
  if (trailing_bytes(image) != 0) {
    out << ", " << trailing_bytes(image) << " bytes after the last page";
  }
  if (file_base != 0) out << ", at file offset " << hex_number(file_base, HexCase::lower);
  out << '\n';
  PageView page;
  for (std::size_t p = 0; p < pages; ++p) {
    read_page(image, p, page);
    out << page_line(page, file_base) << '\n';
    // Blank pages get only their page line.
    if (!page.blank) write_entries(out, page, index, file_base);
  }
}

}  // namespace kelp
