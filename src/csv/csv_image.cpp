// The generator's CSV run as a library call: the same reader, rows and
// builder, with failures turned into errors that carry their place.
#include "kelp/csv_image.hpp"

#include <stdexcept>
#include <string_view>

#include "csv_reader.hpp"
#include "image/row.hpp"
#include "io/input_stream.hpp"
#include "io/io_error.hpp"

namespace kelp {

namespace {

// Older library messages start with "Error:" and blanks; the fields and the
// caller give the context now.
std::string bare_message(std::string_view message) {
  constexpr std::string_view PREFIX = "Error:";
  if (message.starts_with(PREFIX)) message.remove_prefix(PREFIX.size());
  while (!message.empty() && (message.front() == ' ' || message.front() == '\n'))
    message.remove_prefix(1);
  return std::string(message);
}

// "file" rows relative to `directory`, unless they are absolute.
ValueFileReader value_files_in(const std::string& directory) {
  if (directory.empty()) return read_value_file;
  return [directory](const std::string& path, std::string_view key, std::size_t max_bytes) {
    if (path.starts_with('/')) return read_value_file(path, key, max_bytes);
    const std::string joined = directory.ends_with('/') ? directory + path : directory + "/" + path;
    return read_value_file(joined, key, max_bytes);
  };
}

// Which error a row's failure is. A "file" row's unreadable file is told by
// the row's type, as the builder's own refusals are by their exception.
CsvBuildError::Kind kind_of(const std::exception& error, const CsvRow& row) {
  using Kind = CsvBuildError::Kind;
  if (dynamic_cast<const InsufficientSizeError*>(&error) != nullptr) return Kind::insufficient_size;
  if (dynamic_cast<const InputError*>(&error) != nullptr) return Kind::input;
  if (dynamic_cast<const CsvError*>(&error) != nullptr) return Kind::csv;
  if (dynamic_cast<const std::out_of_range*>(&error) != nullptr) return Kind::range;
  if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) return Kind::conversion;
  if (row.type == "file") return Kind::value_file;
  return Kind::csv;
}

}  // namespace

CsvBuildError::CsvBuildError(Kind kind, const std::string& message, std::string file,
                             std::size_t line, std::optional<std::string> key)
    : KelpError(message), kind_(kind), file_(std::move(file)), line_(line), key_(std::move(key)) {}

void build_csv_image(const std::string& csv_path, ImageSink& sink, const CsvImageOptions& options) {
  ImageBuilder builder(sink, options.build);
  const InputFile csv_file = open_input(csv_path, "CSV file");
  CsvReader csv(csv_file.get(), csv_path);
  const ValueFileReader read_file = value_files_in(options.file_directory);
  CsvRow fields;
  try {
    if (csv.read_header()) {
      // Cleared before each line, so that a line that fails to read has no
      // fields of the row before it.
      for (fields = {}; csv.next_row(fields); fields = {}) {
        if (!fields.key) throw CsvError("row has no key field");
        Row row{fields.key, fields.type, fields.encoding, std::nullopt};
        if (fields.value) row.value = ValueView::text(*fields.value);
        write_row(builder, row, read_file);
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    std::optional<std::string> key;
    if (fields.key) key = std::string(*fields.key);
    throw CsvBuildError(kind_of(error, fields), bare_message(error.what()), csv_path,
                        csv.line_number(), std::move(key));
  }
  builder.finish();
}

}  // namespace kelp
