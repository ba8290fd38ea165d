// The generator's CSV run as a library call: the same reader, rows and
// builder, with failures turned into errors that carry their place.
#include "kelp/csv_image.hpp"

#include <stdexcept>
#include <string_view>

#include "csv/row.hpp"
#include "csv_reader.hpp"
#include "csv_rows.hpp"
#include "io/input_stream.hpp"
#include "io/io_error.hpp"
#include "row_failure.hpp"

namespace kelp {

namespace {

// "file" rows relative to `directory`, unless they are absolute.
ValueFileReader value_files_in(const std::string& directory) {
  if (directory.empty()) return read_value_file;
  return [directory](const std::string& path, std::string_view key, std::size_t max_bytes) {
    if (path.starts_with('/')) return read_value_file(path, key, max_bytes);
    const std::string joined = directory.ends_with('/') ? directory + path : directory + "/" + path;
    return read_value_file(joined, key, max_bytes);
  };
}

// The header's column of a row's field, when the header has it.
std::optional<std::size_t> field_column(const CsvReader& csv, RowField field) {
  const std::size_t column = column_of(csv, field);
  return column == 0 ? std::nullopt : std::optional(column);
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

void build_csv_image(const std::string& csv_path, ImageSink& sink, const CsvImageOptions& options) {
  ImageBuilder builder(sink, options.build);
  const InputFile csv_file = open_input(csv_path, "CSV file");
  CsvReader csv(csv_file.get(), csv_path);
  const ValueFileReader read_file = value_files_in(options.file_directory);
  CsvRow fields;
  RowField reached = RowField::key;
  try {
    if (csv.read_header()) {
      // Cleared before each line, so that a line that fails to read has no
      // fields of the row before it.
      for (fields = {}; csv.next_row(fields); fields = {}) {
        if (!fields.key)
          throw CsvError(CsvError::Kind::no_key_field, csv.path(), csv.line_number());
        write_csv_row(fields, builder, read_file, nullptr, &reached);
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const CsvError& error) {
    ErrorPlace place{.file = csv_path, .line = error.place().line};
    if (error.kind() == CsvError::Kind::no_key_field)
      place.column = field_column(csv, RowField::key);
    throw CsvBuildError(CsvBuildError::Kind::csv, error.message(), std::move(place));
  } catch (const std::exception& error) {
    ErrorPlace place{.file = csv_path, .column = field_column(csv, reached)};
    if (csv.line_number() != 0) place.line = csv.line_number();
    if (fields.key) place.key = std::string(*fields.key);
    throw CsvBuildError(kind_of(error, fields), row_failure_message(error, reached),
                        std::move(place));
  }
  builder.finish();
}

}  // namespace kelp
