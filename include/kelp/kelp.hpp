// Call interface of the image builder: open a builder on a sink, write rows,
// close it to write the image.
//
//   std::vector<std::uint8_t> image;
//   auto builder = kelp::kelp_open(image, 0x5000, kelp::Page::VERSION2);
//   kelp::write_entry(*builder, "storage", "namespace", std::nullopt, std::nullopt);
//   kelp::write_entry(*builder, "count", "data", "u32", kelp::Value::text("42"));
//   kelp::kelp_close(*builder);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "kelp/builder.hpp"
#include "kelp/errors.hpp"
#include "kelp/key_length.hpp"
#include "kelp/format.hpp"
#include "kelp/sink.hpp"
#include "kelp/value.hpp"

namespace kelp {

// `input_size` is the page budget: the partition size less 4096, a positive
// multiple of 4096 (0 raises InsufficientSizeError; negative or unaligned
// budgets std::invalid_argument). `version` is VERSION1 or VERSION2. With
// `is_encrypt`, `key` (64 raw bytes or 128 hexadecimal digits) is required.
std::unique_ptr<KELP> kelp_open(Sink result_obj, std::int64_t input_size, std::uint8_t version,
                                bool is_encrypt = false,
                                std::optional<std::string_view> key = std::nullopt);

// Writes one row. `datatype` "file" reads the file named by `value` and
// stores its bytes; "namespace" declares a namespace named `key`; anything
// else (or absent) writes `value` as a data item.
void write_entry(KELP& builder, std::optional<std::string_view> key,
                 std::optional<std::string_view> datatype, std::optional<std::string_view> encoding,
                 std::optional<Value> value);

// Finishes the builder: the whole image goes to the sink in one piece.
void kelp_close(KELP& builder);

}  // namespace kelp
