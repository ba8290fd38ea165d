// One row as the generator reads it from a CSV file, or as a program hands it
// over through the call interface, and how it reaches a builder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelp/image_builder.hpp"

namespace kelp {

// Fields may be absent: a CSV row can end before a column.
struct Row {
  std::optional<std::string_view> key;
  std::optional<std::string_view> type;  // "namespace", "file", or data
  std::optional<std::string_view> encoding;
  std::optional<ValueView> value;
};

// Reads the whole file that the "file" row of `key` names. Throws
// InputTooLarge (io/io_error.hpp), before reading, for a file of more than
// `max_bytes`, and std::runtime_error naming the file, the key and the reason
// when it cannot be read.
using ValueFileReader = std::function<std::vector<std::uint8_t>(
    const std::string& path, std::string_view key, std::size_t max_bytes)>;

// Regular files only, relative paths against the working directory; a FIFO
// is refused without waiting for a writer.
std::vector<std::uint8_t> read_value_file(const std::string& path, std::string_view key,
                                          std::size_t max_bytes);

// The fields of a row, in the order of a CSV header's usual columns; the
// field a write is at says where a failure lies.
enum class RowField { key, type, encoding, value };

// Writes one row: "namespace" declares the namespace `key`; "file" reads the
// file named by `value` and stores its bytes; anything else stores `value`.
// Throws as the builder does; std::invalid_argument for a missing field.
// With `reached`, the field the write was at when it threw is left there.
void write_row(ImageBuilder& builder, const Row& row,
               const ValueFileReader& read_file = read_value_file, RowField* reached = nullptr);

}  // namespace kelp
