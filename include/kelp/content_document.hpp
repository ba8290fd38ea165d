// Builds an image from a content document, the JSON that
// write_content_json writes (schema "kelp-partition-content"), so that an
// image's content travels without value files:
//
//   const kelp::ContentDocument document = kelp::ContentDocument::parse(json_text);
//   kelp::ImageBuilder builder(sink, {.partition_size = 0x6000,
//                                     .version = document.format_version().value_or(
//                                         kelp::FormatVersion::v2)});
//   document.build(builder);
//   builder.finish();
//
// For an image the generator made, building from its document with the same
// size, version and key gives the same bytes.
//
// The document: an object with "schema" ("kelp-partition-content"),
// optionally "schema_version" (at most 1) and "format_version" (1, 2 or
// null), and "namespaces", an array of objects in order:
// - "name": the namespace's name, or null for namespace 0 (values written
//   before any namespace), which can only come first; "name_hex", when
//   present, gives the name's bytes instead. "index", when present, must be
//   the index the build gives: 0 for the unnamed one, then 1, 2, ...
// - "keys": the values in write order, each an object with "key" (or
//   "key_hex", its bytes), "type" ("u8" .. "i64", "string", "blob") and the
//   value: "value" (an integer; a string's text) or "value_base64" (a blob's
//   bytes; a string's bytes with their terminating zero byte), checked
//   against "size" when that is present.
// - "superseded", optionally: earlier values of keys, written again later,
//   each like an entry of "keys" with "before", the index in "keys" of the
//   value written next; listed in write order.
// Other fields are ignored.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kelp/errors.hpp"
#include "kelp/format.hpp"
#include "kelp/image_builder.hpp"

namespace kelp {

class ContentDocument {
 public:
  // Throws ContentDocumentError for text that is not JSON, or whose
  // "schema", "schema_version", "format_version" or "namespaces" do not
  // make a content document; the rest is checked as it is built.
  static ContentDocument parse(std::string_view text);
  ~ContentDocument();
  ContentDocument(ContentDocument&&) noexcept;
  ContentDocument& operator=(ContentDocument&&) noexcept;

  // The format version of the image the document came from; none when it
  // had no page started.
  std::optional<FormatVersion> format_version() const;

  // Adds every namespace and value to `builder`, in write order. Throws
  // ContentDocumentError at the first field that does not make a value or
  // that the builder refuses (a key too long, a value that does not fit its
  // type or the format version, no room left in the partition); the builder
  // keeps what came before.
  void build(ImageBuilder& builder) const;

 private:
  struct Impl;
  explicit ContentDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp
