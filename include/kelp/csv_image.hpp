// Builds an image from a CSV file in the generator's format, byte for byte as
// kelp_partition_gen generate (or encrypt, given a key) builds it, without
// printing anything and with every failure's place as fields.
//
//   std::vector<std::uint8_t> image;
//   kelp::MemorySink sink(image);
//   kelp::build_csv_image("rows.csv", sink, {.build = {.partition_size = 0x6000},
//                                            .file_directory = "."});
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kelp/errors.hpp"
#include "kelp/image_builder.hpp"
#include "kelp/image_sink.hpp"

namespace kelp {

struct CsvImageOptions {
  BuildOptions build{};
  // Where relative paths of "file" rows start; empty: the working directory,
  // as for the generator.
  std::string file_directory{};
};

// The CSV file, or one of its rows, cannot be built. The message says what is
// wrong without a place or prefix; the place is in the fields.
class CsvBuildError : public KelpError {
 public:
  enum class Kind : std::uint8_t {
    csv,                // not CSV as the generator reads it: not UTF-8, a row without a key
    input,              // a key or value too long, an odd-length hex2bin value (InputError)
    insufficient_size,  // no page left for the row (InsufficientSizeError)
    conversion,         // a value that does not convert, a missing field
    range,              // an integer outside its encoding, an item after 255 namespaces
    value_file,         // the file a "file" row names cannot be read
  };

  CsvBuildError(Kind kind, const std::string& message, std::string file, std::size_t line,
                std::size_t column, std::optional<std::string> key);
  Kind kind() const { return kind_; }
  // The CSV file, as its path was given.
  const std::string& file() const { return file_; }
  // The line of the row (from 1); 0 when the failure is not a row's.
  std::size_t line() const { return line_; }
  // The column of the field the row failed at (from 1); 0 for the whole line.
  std::size_t column() const { return column_; }
  // The row's key, when the row has one.
  const std::optional<std::string>& key() const { return key_; }

 private:
  Kind kind_;
  std::string file_;
  std::size_t line_;
  std::size_t column_;
  std::optional<std::string> key_;
};

// Reads the CSV file at `csv_path` (a regular file, pipe or FIFO) and builds
// its image into `sink`, then finishes it. Throws CsvBuildError for a file or
// row the generator refuses, std::invalid_argument for build options the
// builder refuses, std::system_error or std::runtime_error when the CSV file
// cannot be opened or read, and what the sink throws. After a failure the
// sink may hold the pages completed before it.
void build_csv_image(const std::string& csv_path, ImageSink& sink, const CsvImageOptions& options);

}  // namespace kelp
