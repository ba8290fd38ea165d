/*
 * Formats findings either as text lines or as one JSON document; both take findings one at a time
 * through found() and end with finish(). FindingsJson writes the counts into its header before the
 * findings array, so it needs them up front: write_findings_json counts in one pass and writes in
 * a second. JSON text is buffered and written out once it reaches 1 MiB, and at finish.
 */
#include "kelp/reader_report.hpp"
#include "reader/json_support.hpp"

namespace kelp {

void FindingCount::found(const Finding& finding) {
  // Increments whichever counter matches the severity.
  ++(finding.severity == Severity::violation ? violations : notes);
}

void FindingsText::found(const Finding& finding) {
  out_ << to_string(finding.severity) << ": " << describe(finding, partition_offset_) << '\n';
  count_.found(finding);
}

void FindingsText::finish() {
  const std::size_t violations = count_.violations;
  const std::size_t notes = count_.notes;
  // Singular only for exactly one, e.g. "1 violation, 3 notes".
  out_ << violations << (violations == 1 ? " violation, " : " violations, ") << notes
       << (notes == 1 ? " note" : " notes") << '\n';
}

FindingsJson::FindingsJson(std::ostream& out, std::span<const std::uint8_t> image,
                           const FindingCount& count, std::optional<std::uint64_t> partition_offset)
    : out_(out),
      partition_offset_(partition_offset),
      text_(open_document("kelp-partition-verify", image, partition_offset)) {
  // The findings array is left open for found() and closed by finish().
  text_ += ",\"violations\":" + std::to_string(count.violations) +
           ",\"notes\":" + std::to_string(count.notes) + ",\"findings\":[";
}

void FindingsJson::found(const Finding& finding) {
  if (!first_) text_ += ',';
  first_ = false;
  {
    ObjectWriter item(text_);
    item.text("severity", to_string(finding.severity));
    if (finding.page) {
      item.number("page", std::uint64_t{*finding.page});
    } else {
      item.null("page");
    }
    if (finding.entry) {
      item.number("entry", std::uint64_t{*finding.entry});
    } else {
      item.null("entry");
    }
    item.number("offset", finding.offset);
    // Any partition offset, 0 included, adds file_offset here, unlike the text form, which skips
    // 0.
    if (partition_offset_) item.number("file_offset", *partition_offset_ + finding.offset);
    if (finding.key) {
      item.text_with_hex("key", *finding.key, "key_hex");
    } else {
      item.null("key");
    }
    item.text("message", finding.message);
  }
  // 1 << 20 is 1048576 bytes.
  if (text_.size() >= (1 << 20)) {
    out_ << text_;
    text_.clear();
  }
}

void FindingsJson::finish() {
  text_ += "]}\n";
  out_ << text_;
  text_.clear();
}

void write_findings_text(std::ostream& out, const std::vector<Finding>& findings) {
  FindingsText text(out);
  for (const Finding& finding : findings) text.found(finding);
  text.finish();
}

void write_findings_json(std::ostream& out, std::span<const std::uint8_t> image,
                         const std::vector<Finding>& findings) {
  FindingCount count;
  for (const Finding& finding : findings) count.found(finding);
  // No partition offset is passed, so no finding gets a file_offset.
  FindingsJson json(out, image, count);
  for (const Finding& finding : findings) json.found(finding);
  json.finish();
}

}  // namespace kelp
