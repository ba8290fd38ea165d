/*
 * Holds the finding helpers and the Verifier driver: verify_image builds a Verifier and runs it,
 * and run calls the checks in a fixed order. Checks record findings through report overloads that
 * fill page, entry, offset and key from whatever they are given. The decoded content is built
 * lazily on the first request and cached. Strict and device modes choose different checks both per
 * page and for the whole image.
 */
#include <algorithm>
#include <cstdio>

#include "kelp/reader_verify.hpp"
#include "reader/verifier.hpp"

namespace kelp {

const char* to_string(Severity severity) {
  return severity == Severity::violation ? "violation" : "note";
}

bool has_violation(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& finding) {
    return finding.severity == Severity::violation;
  });
}

// Bytes outside 0x20..0x7E become \xHH in upper case, e.g. a newline gives "\x0A". Backtick and
// backslash are escaped too, so a key can neither close the backticks describe puts around it nor
// pass for an escape.
std::string printable_key(const std::string& key) {
  std::string text;
  for (const char c : key) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '`' && c != '\\') {
      text += c;
    } else {
      // Room for "\xHH" and its NUL.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

// Unlike the overload taking a partition offset, this one never adds a file offset.
std::string describe(const Finding& finding) {
  if (!finding.page) return "image: " + finding.message;
  std::string where = "page " + std::to_string(*finding.page);
  if (finding.entry) where += " entry " + std::to_string(*finding.entry);
  if (finding.key) where += " (key `" + printable_key(*finding.key) + "`)";
  // "page 3 (reserved): ..." reads better than "page 3: (reserved) ...".
  const bool aside = !finding.message.empty() && finding.message.front() == '(';
  return where + (aside ? " " : ": ") + finding.message;
}

std::vector<Finding> verify_image(const ImageView& view, const VerifyOptions& options) {
  return Verifier(view, options).run();
}

Verifier::Verifier(const ImageView& view, const VerifyOptions& options)
    : view_(view), options_(options) {}

void Verifier::report(Severity severity, std::string message) {
  // Image-wide: no page, entry or key, and offset 0.
  findings_.push_back({severity, std::nullopt, std::nullopt, 0, std::nullopt, std::move(message)});
}

void Verifier::report(Severity severity, const PageView& page, std::string message) {
  findings_.push_back(
      {severity, page.index, std::nullopt, page.offset, std::nullopt, std::move(message)});
}

void Verifier::report(Severity severity, const PageView& page, std::size_t entry,
                      std::string message) {
  // The offset is derived from page index and entry.
  findings_.push_back({severity, page.index, entry, entry_offset(page.index, entry), std::nullopt,
                       std::move(message)});
}

void Verifier::report(Severity severity, const Item& item, std::string message) {
  findings_.push_back({severity, item.page, item.entry, item.offset, item.key, std::move(message)});
}

const Content& Verifier::content() {
  // read_content runs at most once; later calls return the cached result.
  if (!content_) content_ = read_content(view_);
  return *content_;
}

std::vector<Finding> Verifier::run() {
  check_length();
  // In strict mode an empty image or one with trailing bytes ends the run with only the length
  // findings.
  if (strict() && (view_.size == 0 || view_.trailing_bytes != 0)) return findings_;
  if (strict()) {
    if (regular_pages() == 0)
      report(Severity::violation, "one page only; no regular page before the reserved one");
    // The last page is checked as the reserved page.
    check_reserved_page(view_.pages.back());
  }
  settle_version();
  // Strict mode puts every regular page, blank or not, through header, bitmap and walk checks;
  // device mode skips blank pages.
  for (std::size_t p = 0; p < regular_pages(); ++p) {
    const PageView& page = view_.pages[p];
    if (strict()) {
      check_header(page);
      check_bitmap_strict(page);
      walk_strict(page);
      continue;
    }
    if (page.blank) {
      // The final page of the image gets no note for being blank.
      if (p + 1 < view_.pages.size()) report(Severity::note, page, "never started (all 0xFF)");
      continue;
    }
    check_header(page);
    check_bitmap_device(page);
    walk_device(page);
  }
  // Checks across pages run only once every page has been walked.
  if (strict()) {
    check_page_advance();
    check_blob_chains_strict();
    check_namespaces_strict();
  } else {
    check_sequences();
    check_blob_chains_device();
    check_namespaces_device();
  }
  return findings_;
}

}  // namespace kelp
