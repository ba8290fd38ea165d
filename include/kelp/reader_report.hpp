// Text and JSON forms of what the reader finds: the dump of pages and
// entries, the findings of verify_image and the content as JSON. Every JSON
// document carries "schema" (its kind) and "schema_version"; binary values
// are Base64. The README describes the fields.
#pragma once

#include <ostream>
#include <vector>

#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp {

// Changes to a JSON document's fields raise it; adding fields does not.
inline constexpr int JSON_SCHEMA_VERSION = 1;

// Leading bytes of a blob shown by the dumps.
inline constexpr std::size_t BLOB_EXCERPT_SIZE = 16;

// Page by page, entry by entry: states, headers, CRCs good or bad, values.
// Each writes to `out` only; stream errors are the caller's to check.
void write_dump_text(std::ostream& out, const ImageView& view, const Content& content);
void write_dump_json(std::ostream& out, const ImageView& view, const Content& content);

// One line per finding ("violation: page 0 entry 1 (key `a`): ..."), then a
// count line.
void write_findings_text(std::ostream& out, const std::vector<Finding>& findings);
void write_findings_json(std::ostream& out, const ImageView& view,
                         const std::vector<Finding>& findings);

// The current value of every key, by namespace, blobs in full.
void write_content_json(std::ostream& out, const ImageView& view, const Content& content);

}  // namespace kelp
