// fuzz_reader: the first input byte chooses whether the rest is decrypted
// first (bit 0) and which of the reader's outputs is also made (bits 1..3);
// the rest is the image.
#include <algorithm>
#include <ostream>
#include <streambuf>

#include "build_outcome.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_diff.hpp"
#include "kelp/reader_export.hpp"
#include "kelp/reader_report.hpp"
#include "kelp/reader_verify.hpp"
#include "kelp/reader_written_entries.hpp"
#include "properties.hpp"
#include "reader_properties.hpp"

namespace kelp::fuzz {

namespace {

// Counts what is written and keeps nothing.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t count = 0;

 protected:
  int overflow(int c) override {
    ++count;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::size_t>(n);
    return n;
  }
};

// Value bytes kept by the items: never more than the image holds.
void expect_bounded(const ImageView& view) {
  std::size_t kept = 0;
  for (const PageView& page : view.pages) {
    for (const Item& item : page.items) {
      if (const auto* data = std::get_if<StoredData>(&item.value)) kept += data->bytes.size();
    }
  }
  if (kept > view.size) {
    property_failed("items keep " + std::to_string(kept) + " value bytes of a " +
                    std::to_string(view.size) + "-byte image");
  }
}

void expect_places_exist(const ImageView& view, const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (!finding.page) continue;
    const bool entry_ok = !finding.entry || *finding.entry < PageFormat::PAGE_PARAMS.max_entries;
    const std::uint64_t expected = finding.entry ? entry_offset(*finding.page, *finding.entry)
                                                 : std::uint64_t{*finding.page} * PAGE_SIZE;
    if (*finding.page >= view.pages.size() || !entry_ok || finding.offset != expected) {
      property_failed("finding at a place the image does not have: " + describe(finding));
    }
  }
}

EncryptionKey fixed_key() {
  std::vector<std::uint8_t> key(EncryptionKey::SIZE);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 11 + 5);
  return EncryptionKey::from_bytes(key);
}

// One output of the reader per run keeps the runs short.
void make_output(std::uint8_t choice, const std::vector<std::uint8_t>& image, const ImageView& view,
                 const std::vector<Finding>& findings) {
  CountingBuffer sink;
  std::ostream out(&sink);
  if (choice == 0) {
    expect_places_exist(view, verify_image(view, {VerifyMode::generator, std::nullopt}));
    return;
  }
  if (choice == 1) {
    const WrittenEntries written = check_written_entries(image);
    if (written.verified + written.failed != written.entries.size()) {
      property_failed("written entries counted wrongly");
    }
    return;
  }
  const Content content = read_content(view);
  switch (choice) {
    case 2:
      if (!diff_content(content, content).empty()) property_failed("an image differs from itself");
      return;
    case 3:
      write_dump_text(out, view, content);
      return;
    case 4:
      write_dump_json(out, view, content);
      return;
    case 5:
      write_findings_json(out, view, findings);
      write_content_json(out, view, content);
      return;
    default:
      write_csv(out, plan_csv_export(view, content), "values/");
      return;
  }
}

}  // namespace

void run_reader(std::span<const std::uint8_t> input) {
  InputBytes in(input);
  const std::uint8_t flags = in.byte();
  const auto rest = in.rest();
  std::vector<std::uint8_t> image(rest.begin(), rest.end());
  if ((flags & 1) != 0) decrypt_entries(image, fixed_key());
  const ImageView view = read_image(image);
  expect_bounded(view);
  const auto findings = verify_image(view);
  expect_places_exist(view, findings);
  make_output(static_cast<std::uint8_t>(flags >> 1 & 7), image, view, findings);
}

}  // namespace kelp::fuzz
