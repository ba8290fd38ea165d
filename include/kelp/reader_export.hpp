// Turns the content of an image back into a CSV file that the generator
// reads: generating from it with the image's size, version (and key) gives
// the same image again when the image came from the generator.
//
// The CSV has the columns type,key,encoding,value, so that a key is never at
// either end of a line, where the generator trims white space. A value that
// a field cannot carry unchanged goes to a file that a "file" row names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"

namespace kelp {

struct ExportRow {
  enum class Kind : std::uint8_t {
    namespace_row,  // "namespace": declares `key`
    data_row,       // "data": `value` inline
    file_row,       // "file": the value is `file_bytes`, in a file the row names
  };
  Kind kind = Kind::data_row;
  std::string key;
  std::string encoding;  // as the generator reads it: "u8" .. "i64", "string", "binary", "hex2bin"
  std::string value;     // the field of a data row
  std::vector<std::uint8_t> file_bytes;  // the content of a file row's file
  std::string file_name;                 // a file row's file name: unique, plain, portable
  std::size_t page = 0;                  // where the value's header entry is
  std::size_t entry = 0;
};

// A value or namespace the CSV cannot carry, and why.
struct LeftOut {
  std::size_t page = 0;
  std::size_t entry = 0;
  std::uint64_t offset = 0;
  std::string key;
  std::string reason;
};

// Receives the rows of an export one at a time, in order, and what it leaves out.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  virtual void row(const ExportRow& row) = 0;
  virtual void left_out(const LeftOut& left_out) = 0;
};

// What the CSV says of the image it came from.
struct ExportHead {
  // The rows replay the image's items in the order written, every copy still
  // marked written included, so the generator gives the same entries again.
  // Otherwise (an image a device has written to) the rows hold the current
  // value of each key, grouped by namespace.
  bool in_row_order = false;
  std::optional<std::uint8_t> version;  // the version byte of the image's first started page
  std::size_t image_size = 0;
};

struct CsvExport : ExportHead {
  std::vector<ExportRow> rows;
  std::vector<LeftOut> left_out;
};

// The head of the export of `image`, whose content is `content`.
ExportHead export_head(std::span<const std::uint8_t> image, const Content& content);

// Plans the rows of a content and hands them to `sink` one at a time: the
// values the content cannot read are left out first, then the rows follow.
// Strings must be UTF-8 text with their terminating zero byte; keys and
// namespace names must be UTF-8 without a comma or a line break. Blobs go
// inline as "binary" when they are such text, else as "hex2bin" up to
// HEX_INLINE_LIMIT bytes, else to a file. Throws only std::bad_alloc and
// what `sink` throws.
void plan_csv_export(const Content& content, ExportSink& sink);
// The head and every row at once.
CsvExport plan_csv_export(std::span<const std::uint8_t> image, const Content& content);

inline constexpr std::size_t HEX_INLINE_LIMIT = 1024;

// True when the generator reads `text` back unchanged from a CSV field:
// UTF-8 without control characters or commas, and no white space at either end.
bool csv_field_can_hold(std::string_view text);

// Writes the CSV: a comment naming the image's size and version, the
// header, then one line per row. A file row names `files_prefix` followed by
// its file name; the generator opens that path relative to its working
// directory. Throws std::invalid_argument when `files_prefix` is needed and
// a CSV field cannot hold it.
void write_csv(std::ostream& out, const CsvExport& plan, std::string_view files_prefix);
// The same a line at a time: the comment and the header, then each row.
void write_csv_head(std::ostream& out, const ExportHead& head);
void write_csv_row(std::ostream& out, const ExportRow& row, std::string_view files_prefix);

}  // namespace kelp
