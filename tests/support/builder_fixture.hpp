// Builds images in memory for tests.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "image_bytes.hpp"
#include "kelp/kelp.hpp"

namespace kelp::test {

struct MemoryBuilder {
  Bytes image;
  std::unique_ptr<KELP> builder;

  explicit MemoryBuilder(std::uint8_t version = Page::VERSION2, std::int64_t budget = 4 * 4096)
      : builder(kelp_open(image, budget, version)) {}

  KELP& operator*() { return *builder; }
  KELP* operator->() { return builder.get(); }
  Page& page() { return *builder->cur_page; }

  void data(std::string_view key, std::string_view encoding, std::string_view value) {
    write_entry(*builder, key, "data", encoding, Value::text(value));
  }
  void bytes(std::string_view key, std::string_view encoding, const Bytes& value) {
    builder->write_entry(key, Value::bytes(value), encoding);
  }
  void ns(std::string_view name) { write_entry(*builder, name, "namespace", {}, {}); }
  // Fills the current page with `count` one-entry items.
  void primitives(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) data("n", "u8", "1");
  }
  const Bytes& close() {
    kelp_close(*builder);
    return image;
  }
};

}  // namespace kelp::test
