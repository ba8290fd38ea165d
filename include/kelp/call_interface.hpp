// The call interface: open a builder on a sink with a page budget, hand it
// rows as the generator reads them from a CSV file, close it to write the
// image. Nothing reaches the sink before kelp_close, which writes the whole
// image.
//
//   std::vector<std::uint8_t> image;
//   auto builder = kelp::kelp_open(image, 0x5000, kelp::VERSION2);
//   kelp::write_entry(*builder, "storage", "namespace", std::nullopt, std::nullopt);
//   kelp::write_entry(*builder, "count", "data", "u32", kelp::Value::text("42"));
//   kelp::kelp_close(*builder);
//
// Programs that build images of their own are better served by ImageBuilder
// (kelp/image_builder.hpp): typed values, a partition size rather than a page
// budget, and no output on the console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelp/errors.hpp"
#include "kelp/format.hpp"

namespace kelp {

// Where the finished image goes: a stream the caller opened (and closes), or
// a byte vector the image is appended to.
class Sink {
 public:
  // `name` only serves messages.
  Sink(std::FILE* file, std::string name = "image file");
  Sink(std::vector<std::uint8_t>& buffer);

 private:
  friend class KELP;
  std::variant<std::FILE*, std::vector<std::uint8_t>*> target_;
  std::string name_;
};

// A row's value: text (a CSV field) or bytes (a file's content), owned.
class Value {
 public:
  static Value text(std::string text) { return Value(true, std::move(text)); }
  static Value bytes(std::span<const std::uint8_t> bytes) {
    return Value(false, std::string(bytes.begin(), bytes.end()));
  }

  bool is_text() const { return is_text_; }
  std::string_view data() const { return data_; }

 private:
  Value(bool is_text, std::string data) : is_text_(is_text), data_(std::move(data)) {}
  bool is_text_;
  std::string data_;
};

// A builder opened by kelp_open.
class KELP {
 public:
  ~KELP();
  KELP(const KELP&) = delete;
  KELP& operator=(const KELP&) = delete;

  // VERSION1 or VERSION2.
  std::uint8_t version() const;

 private:
  class Impl;
  explicit KELP(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;

  friend std::unique_ptr<KELP> kelp_open(Sink, std::int64_t, std::uint8_t, bool,
                                         std::optional<std::string_view>);
  friend void write_entry(KELP&, std::optional<std::string_view>, std::optional<std::string_view>,
                          std::optional<std::string_view>, std::optional<Value>);
  friend void kelp_close(KELP&);
};

// `input_size` is the page budget: the partition size less 4096, a positive
// multiple of 4096 (0 raises InsufficientSizeError; a negative or unaligned
// budget std::invalid_argument). `version` is the version byte VERSION1 or
// VERSION2. With `is_encrypt`, `key` is required: 64 bytes used as they are,
// or 128 hexadecimal digits (std::invalid_argument otherwise; the key is
// never shown). Without `is_encrypt` the key is not used.
std::unique_ptr<KELP> kelp_open(Sink result_obj, std::int64_t input_size, std::uint8_t version,
                                bool is_encrypt = false,
                                std::optional<std::string_view> key = std::nullopt);

// Writes one row. `datatype` "file": `value` is the path of a file (relative
// to the working directory) whose bytes are the value; "namespace": declares
// the namespace `key`; anything else, or none: `value` is the value itself.
// Throws as ImageBuilder's add_ calls do, and std::runtime_error for a file
// that cannot be read. On an InputError, "Error:" is printed on standard
// output after an empty line before the error travels on. Keys over 15 bytes
// are refused before anything is written.
void write_entry(KELP& builder, std::optional<std::string_view> key,
                 std::optional<std::string_view> datatype, std::optional<std::string_view> encoding,
                 std::optional<Value> value);

// Finishes the image and writes it to the sink in one piece; also after rows
// that failed, with the items written until then. Throws std::logic_error the
// second time, std::runtime_error when the sink cannot take the image.
void kelp_close(KELP& builder);

}  // namespace kelp
