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

// Reads the CSV file at `csv_path` (a regular file, pipe or FIFO) and builds
// its image into `sink`, then finishes it. Throws CsvBuildError for a file or
// row the generator refuses, std::invalid_argument for build options the
// builder refuses, std::system_error or std::runtime_error when the CSV file
// cannot be opened or read, and what the sink throws. After a failure the
// sink may hold the pages completed before it.
void build_csv_image(const std::string& csv_path, ImageSink& sink, const CsvImageOptions& options);

}  // namespace kelp
