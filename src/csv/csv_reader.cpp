/*
 * Turns a stdio stream into CSV rows in two layers. LineReader keeps unread bytes in a growable
 * buffer between begin_ and end_, refills it from the stream and cuts lines at LF, CR LF or a lone
 * CR. CsvReader takes those lines, skips '#' lines before the header, records where each needed
 * column sits and splits each data row at commas. Lines and fields are views into the buffer,
 * valid only until the next read, since a refill moves its bytes.
 */
#include "csv_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "text/text.hpp"

namespace kelp {

namespace {

constexpr std::size_t READ_SIZE = 1 << 16;
constexpr std::array<std::string_view, 4> COLUMN_NAMES{"key", "type", "encoding", "value"};

// Calls `field(index, text)` for every comma-separated field of `line`.
template <typename Field>
void split_fields(std::string_view line, Field&& field) {
  std::size_t index = 0;
  for (;;) {
    // Each comma adds a field: an empty line gives one empty field, and "a,,b," gives four.
    const auto comma = line.find(',');
    field(index++, line.substr(0, comma));
    if (comma == std::string_view::npos) return;
    line.remove_prefix(comma + 1);
  }
}

// The first LF or CR in [data, data + size), or data + size.
const char* line_end(const char* data, std::size_t size) {
  const auto* lf = static_cast<const char*>(std::memchr(data, '\n', size));
  // The CR search stops at the LF, so whichever of the two comes first ends the line.
  const std::size_t before_lf = lf != nullptr ? static_cast<std::size_t>(lf - data) : size;
  const auto* cr = static_cast<const char*>(std::memchr(data, '\r', before_lf));
  return cr != nullptr ? cr : data + before_lf;
}

std::string what_of(CsvError::Kind kind, const std::string& file, std::size_t line,
                    const std::string& detail) {
  std::string at = "CSV file `" + file + "` line " + std::to_string(line);
  switch (kind) {
    case CsvError::Kind::unreadable:
      return "cannot read CSV file `" + file + "`: " + detail;
    case CsvError::Kind::not_utf8:
      return at + " is not valid UTF-8";
    case CsvError::Kind::line_too_long:
      return at + " is longer than " + detail + " bytes";
    case CsvError::Kind::missing_columns:
      return "CSV file `" + file + "` has no column " + detail + " in its header";
    case CsvError::Kind::no_key_field:
      return at + " has no key field";
  }
  return at;
}

std::string reason_of(CsvError::Kind kind, const std::string& detail) {
  switch (kind) {
    case CsvError::Kind::unreadable:
      return "cannot read the file: " + detail;
    case CsvError::Kind::not_utf8:
      return "the line is not valid UTF-8";
    case CsvError::Kind::line_too_long:
      return "the line is longer than " + detail + " bytes, more than any row needs";
    case CsvError::Kind::missing_columns:
      return "the header has no column " + detail;
    case CsvError::Kind::no_key_field:
      return "the row has no key field";
  }
  return detail;
}

}  // namespace

CsvError::CsvError(Kind kind, const std::string& file, std::size_t line, const std::string& detail)
    : Error(what_of(kind, file, line, detail), reason_of(kind, detail),
            {.file = file, .line = line == 0 ? std::nullopt : std::optional(line)}),
      kind_(kind) {}

LineReader::LineReader(std::FILE* file, std::string path, std::size_t max_line)
    : file_(file), path_(std::move(path)), max_line_(max_line), buffer_(READ_SIZE) {}

bool LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // A line and its CR LF fit in max_line + 2 bytes: the buffer grows no further.
  if (end_ == buffer_.size()) {
    // Doubles when full, capped at max_line + 2 and growing by at least one byte: from 64 KiB with
    // the default limit it goes 128 KiB, 256 KiB and on up to 8 MiB + 2.
    buffer_.resize(std::max(buffer_.size() + 1, std::min(buffer_.size() * 2, max_line_ + 2)));
  }
  const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  if (got == 0 && std::ferror(file_)) {
    throw CsvError(CsvError::Kind::unreadable, path_, line_number_, std::strerror(errno));
  }
  end_ += got;
  return got > 0;
}

bool LineReader::next(std::string& line) {
  std::string_view view;
  if (!next(view)) return false;
  line.assign(view);
  return true;
}

bool LineReader::next(std::string_view& line) {
  if (ended_) return false;
  ++line_number_;           // a failure while the line is read names it
  std::size_t scanned = 0;  // bytes of the current line already searched
  const auto too_long = [&] {
    ended_ = true;
    return CsvError(CsvError::Kind::line_too_long, path_, line_number_, std::to_string(max_line_));
  };
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    // Starting at scanned keeps a refill from searching bytes already seen; offsets from begin_
    // survive fill's move.
    const std::size_t stop = line_end(start + scanned, available - scanned) - start;
    // A CR at the end of the buffer may be the first half of CR LF: read on.
    const bool complete = stop < available && !(start[stop] == '\r' && stop + 1 == available);
    if (complete) break;
    // Checked before reading more: with a limit of 4 and 6 buffered bytes with no line end, stop
    // is 6 and the line fails.
    if (stop > max_line_) throw too_long();
    if (!fill()) break;
    // Keeping stop rather than available makes a CR at the buffer's end be looked at again once
    // the byte after it is known.
    scanned = stop;
  }
  const char* line_start = buffer_.data() + begin_;
  const std::size_t left = end_ - begin_;
  // Only end of file with nothing left lands here; the undo makes line_number() name the last line
  // read.
  if (left == 0) {
    --line_number_;
    return false;
  }
  const std::size_t length = line_end(line_start, left) - line_start;
  // The loop skips its length check when end of file stops it, so a long last line without a line
  // end is caught here.
  if (length > max_line_) throw too_long();
  std::size_t consumed = length;
  if (consumed < left) {
    const bool crlf =
        line_start[consumed] == '\r' && consumed + 1 < left && line_start[consumed + 1] == '\n';
    consumed += crlf ? 2 : 1;
  }
  // Consumed before the UTF-8 check, so a caller may catch that error and read on from the next
  // line.
  begin_ += consumed;
  line = std::string_view(line_start, length);
  if (!is_valid_utf8(line)) throw CsvError(CsvError::Kind::not_utf8, path_, line_number_);
  return true;
}

// lines_ is declared before path_, so it copies path before path_ moves from it.
CsvReader::CsvReader(std::FILE* file, std::string path, std::size_t max_line)
    : lines_(file, path, max_line), path_(std::move(path)) {}

bool CsvReader::read_header() {
  std::string_view header;
  // A blank line ends the skipping and becomes the header, naming one empty column.
  do {
    if (!lines_.next(line_)) return false;
    header = trim_white_space(line_);
  } while (!header.empty() && header[0] == '#');
  header_line_ = lines_.line_number();
  // Names are not trimmed one by one: "key, type" finds key but not type.
  split_fields(header, [&](std::size_t index, std::string_view name) {
    column_count_ = index + 1;
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
      if (name == COLUMN_NAMES[c]) columns_[c] = index;
    }
  });
  // One past the rightmost needed column: for key,type,encoding,value,note it is 4, so next_row
  // ignores note.
  for (const auto& column : columns_) {
    if (column) field_count_needed_ = std::max(field_count_needed_, *column + 1);
  }
  return true;
}

void CsvReader::check_columns() const {
  std::string missing;
  for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
    if (!columns_[c])
      missing += (missing.empty() ? "`" : ", `") + std::string(COLUMN_NAMES[c]) + "`";
  }
  if (!missing.empty()) {
    throw CsvError(CsvError::Kind::missing_columns, path_, header_line_, missing);
  }
}

bool CsvReader::next_row(CsvRow& row) {
  if (!lines_.next(line_)) return false;
  const std::string_view trimmed = trim_white_space(line_);
  // check_columns runs only after this, so a header with no rows never fails for missing columns.
  if (trimmed.empty()) return false;
  check_columns();
  row = CsvRow{};
  std::array<std::optional<std::string_view>*, COLUMN_COUNT> targets{&row.key, &row.type,
                                                                     &row.encoding, &row.value};
  split_fields(trimmed, [&](std::size_t index, std::string_view field) {
    row.field_count = index + 1;
    if (index >= field_count_needed_) return;
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
      if (columns_[c] == index) *targets[c] = field;
    }
  });
  return true;
}

}  // namespace kelp
