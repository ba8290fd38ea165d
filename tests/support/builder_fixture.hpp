// Builds images in memory for tests, row by row as the generator hands rows over.
#pragma once

#include <string_view>

#include "csv/row.hpp"
#include "image_bytes.hpp"
#include "kelp/image_builder.hpp"

namespace kelp::test {

class MemoryBuilder {
 public:
  explicit MemoryBuilder(FormatVersion version = FormatVersion::v2,
                         std::uint64_t partition_size = 5 * 4096)
      : builder(sink, {partition_size, version, std::nullopt}) {}
  MemoryBuilder(const MemoryBuilder&) = delete;
  MemoryBuilder& operator=(const MemoryBuilder&) = delete;

  ImageBuilder* operator->() { return &builder; }

  void data(std::string_view key, std::string_view encoding, std::string_view value) {
    write_row(builder, {key, "data", encoding, ValueView::text(value)});
  }
  void bytes(std::string_view key, std::string_view encoding, const Bytes& value) {
    write_row(builder, {key, "data", encoding, ValueView::bytes(value)});
  }
  void ns(std::string_view name) { write_row(builder, {name, "namespace", {}, {}}); }
  // Fills the current page with `count` one-entry items.
  void primitives(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) data("n", "u8", "1");
  }

  // Regular pages started so far, and entries written in the newest one.
  std::size_t pages() const { return builder.page_fill().size(); }
  std::size_t entries() const { return builder.page_fill().back(); }

  const Bytes& close() {
    builder.finish();
    return image;
  }

  Bytes image;
  MemorySink sink{image};
  ImageBuilder builder;
};

}  // namespace kelp::test
