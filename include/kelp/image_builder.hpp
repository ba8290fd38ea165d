// Builds one partition image from namespace declarations and key/value items.
//
//   std::vector<std::uint8_t> image;
//   kelp::MemorySink sink(image);
//   kelp::ImageBuilder builder(sink, {.partition_size = 0x6000});
//   builder.add_namespace("storage");
//   builder.add_integer("boot_count", kelp::Encoding::u32, 42);
//   builder.add_string("name", "kelp sensor");
//   builder.finish();  // image.size() == 0x6000
//
// Items fill the pages in the order they are added. A page goes to the sink
// as soon as the builder moves on to the next one, so a builder holds one
// page in memory whatever the partition size; use a sink that shows the image
// only once it is whole (such as a file renamed into place) when a failed
// build must leave nothing behind.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelp/encoding.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/format.hpp"
#include "kelp/image_sink.hpp"

namespace kelp {

struct BuildOptions {
  // The whole partition in bytes: a multiple of 4096, at least two pages
  // (one regular page and the reserved last page).
  std::uint64_t partition_size = 0;
  FormatVersion version = FormatVersion::v2;
  // With a key, every written entry is encrypted (AES-256-XTS, the tweak
  // being the entry's offset in the partition).
  std::optional<EncryptionKey> key{};
};

// A value borrowed for the duration of one call: text (as a CSV field holds
// it, UTF-8) or bytes (as a file holds them). The two convert differently for
// some encodings: bytes given for "string" must be valid UTF-8, and integers,
// hex2bin and Base64 read bytes as ASCII.
class ValueView {
 public:
  static ValueView text(std::string_view text) { return {true, text}; }
  static ValueView bytes(std::span<const std::uint8_t> bytes) {
    return {false, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}};
  }

  bool is_text() const { return is_text_; }
  std::string_view data() const { return data_; }

 private:
  ValueView(bool is_text, std::string_view data) : is_text_(is_text), data_(data) {}
  bool is_text_;
  std::string_view data_;
};

// Every add_ call either stores its item whole or throws and leaves the
// builder as it was, with two exceptions that the format forces:
// - a version-2 blob that runs out of partition part-way keeps the chunks
//   already written (the image then holds them without an index entry);
// - an item that needs a new page when none is left leaves the current page
//   marked FULL, which every page is once the image is finished anyway.
//
// Errors, for every add_ call:
// - InputError: a key longer than 15 bytes or holding a zero byte; a string
//   over 1984 bytes; a blob over 1984 bytes in a version-1 image; a version-2
//   blob needing more than 255 chunks; a hex2bin value of odd length.
// - InsufficientSizeError: the partition has no page left for the item.
// - std::invalid_argument: a value that does not convert (not a decimal
//   integer, not hexadecimal, bad Base64, bytes that are not UTF-8).
// - std::out_of_range: an integer outside its encoding's range; an item after
//   a refused 256th namespace.
// - std::logic_error: the builder is already finished.
// - whatever the sink throws when a completed page cannot be stored.
class ImageBuilder {
 public:
  // Throws std::invalid_argument for a partition size that is not a multiple
  // of 4096, below two pages or beyond 2^32 pages, or a key that AES-256-XTS
  // refuses (its two halves equal).
  ImageBuilder(ImageSink& sink, const BuildOptions& options);
  ~ImageBuilder();
  ImageBuilder(ImageBuilder&&) noexcept;
  ImageBuilder& operator=(ImageBuilder&&) noexcept;

  // Declares the namespace `name` (indices 1, 2, ... in order, at most 255);
  // the items added after it belong to it. A name declared again gets a new
  // index. A refused 256th declaration makes every later item fail.
  void add_namespace(std::string_view name);

  // An integer under one of the eight integer encodings.
  template <std::integral T>
  void add_integer(std::string_view key, Encoding encoding, T value) {
    if constexpr (std::is_signed_v<T>) {
      add_integer_value(
          key, encoding, value < 0,
          value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
    } else {
      add_integer_value(key, encoding, false, static_cast<std::uint64_t>(value));
    }
  }

  // UTF-8 text, stored with a terminating zero byte; at most 1983 bytes.
  void add_string(std::string_view key, std::string_view text);

  // Bytes as they are: one item of at most 1984 bytes in a version-1 image,
  // chunks spread over pages in a version-2 image.
  void add_binary(std::string_view key, std::span<const std::uint8_t> bytes);

  // A value converted by its encoding as the generator converts CSV fields
  // ("42" as u32, "0A0B" as hex2bin, ...) or file contents.
  void add(std::string_view key, Encoding encoding, const ValueView& value);

  // Fills the partition with empty pages, appends the reserved page and
  // flushes the sink. A builder finishes once; after a failure of the sink
  // the image is incomplete and the builder is spent.
  void finish();
  bool finished() const;

  std::uint64_t partition_size() const;
  FormatVersion version() const;
  // Entries written in each regular page started so far, in page order.
  const std::vector<std::uint8_t>& page_fill() const;

 private:
  void add_integer_value(std::string_view key, Encoding encoding, bool negative,
                         std::uint64_t magnitude);

  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp
