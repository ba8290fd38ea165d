// Text and JSON forms of what the reader finds: the dump of pages and
// entries, the findings of verify_image and the content as JSON. Every JSON
// document carries "schema" (its kind) and "schema_version"; binary values
// are Base64. The README describes the fields.
//
// `partition_offset`: where the image lies in the file it was read from (a
// whole-flash read-out); none when the file is the image. Given, JSON
// documents add "partition_offset" to their head and "file_offset" beside
// every "offset", and text adds the file offset where it differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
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
// The image is read one page at a time; `content` is read_content of the
// same image. Each writes to `out` only; stream errors are the caller's to
// check.
void write_dump_text(std::ostream& out, std::span<const std::uint8_t> image, const Content& content,
                     std::optional<std::uint64_t> partition_offset = std::nullopt);
void write_dump_json(std::ostream& out, std::span<const std::uint8_t> image, const Content& content,
                     std::optional<std::uint64_t> partition_offset = std::nullopt);

// Counts findings.
class FindingCount : public FindingSink {
 public:
  void found(const Finding& finding) override;
  std::size_t violations = 0;
  std::size_t notes = 0;
};

// One line per finding as it comes ("violation: page 0 entry 1 (key `a`):
// ..."), then a count line from finish().
class FindingsText : public FindingSink {
 public:
  explicit FindingsText(std::ostream& out,
                        std::optional<std::uint64_t> partition_offset = std::nullopt)
      : out_(out), partition_offset_(partition_offset) {}
  void found(const Finding& finding) override;
  void finish();
  const FindingCount& count() const { return count_; }

 private:
  std::ostream& out_;
  std::optional<std::uint64_t> partition_offset_;
  FindingCount count_;
};

// The JSON document of the findings of `image`, each written as it comes.
// The document names the counts before the findings: count them first, with
// a run of verify_image into a FindingCount.
class FindingsJson : public FindingSink {
 public:
  FindingsJson(std::ostream& out, std::span<const std::uint8_t> image, const FindingCount& count,
               std::optional<std::uint64_t> partition_offset = std::nullopt);
  void found(const Finding& finding) override;
  void finish();

 private:
  std::ostream& out_;
  std::optional<std::uint64_t> partition_offset_;
  std::string text_;
  bool first_ = true;
};

// The same for findings gathered beforehand.
void write_findings_text(std::ostream& out, const std::vector<Finding>& findings);
void write_findings_json(std::ostream& out, std::span<const std::uint8_t> image,
                         const std::vector<Finding>& findings);

// The current value of every key, by namespace, blobs in full; `content` is
// read_content of `image`.
void write_content_json(std::ostream& out, std::span<const std::uint8_t> image,
                        const Content& content,
                        std::optional<std::uint64_t> partition_offset = std::nullopt);

}  // namespace kelp
