// fuzz_reader: the first input byte chooses whether the rest is decrypted
// first (bit 0) and which of the reader's outputs is also made (bits 1..3);
// the rest is the image.
#include <algorithm>
#include <ostream>
#include <streambuf>

#include "build_outcome.hpp"
#include "kelp/decryptor.hpp"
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

// Value bytes kept by the items of each page: never more than the page holds.
void expect_pages_bounded(std::span<const std::uint8_t> image) {
  PageView page;
  for (std::size_t p = 0; p < page_count(image); ++p) {
    read_page(image, p, page);
    std::size_t kept = 0;
    for (const Item& item : page.items) {
      if (const auto* data = std::get_if<StoredData>(&item.value)) kept += data->bytes.size();
    }
    if (kept > PAGE_SIZE) {
      property_failed("the items of page " + std::to_string(p) + " keep " + std::to_string(kept) +
                      " value bytes");
    }
  }
}

// What the content holds and the work it took grow with the image, never
// with what its bytes claim: a span, a chunk count or the same blob index
// repeated costs no more than the entries that say so.
constexpr std::size_t HELD_PER_IMAGE_BYTE = 8;
constexpr std::size_t STEPS_PER_ENTRY = 32;
constexpr std::size_t FIXED_COST = 1 << 16;

void expect_linear(std::span<const std::uint8_t> image, const Content& content) {
  const std::size_t entries = image.size() / SINGLE_ENTRY_SIZE;
  if (content.bytes_held() > HELD_PER_IMAGE_BYTE * image.size() + FIXED_COST) {
    property_failed("the content of a " + std::to_string(image.size()) + "-byte image holds " +
                    std::to_string(content.bytes_held()) + " bytes");
  }
  if (content.steps() > STEPS_PER_ENTRY * entries + FIXED_COST) {
    property_failed("the content of a " + std::to_string(image.size()) + "-byte image took " +
                    std::to_string(content.steps()) + " steps");
  }
}

void expect_places_exist(std::span<const std::uint8_t> image,
                         const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (!finding.page) continue;
    const bool entry_ok = !finding.entry || *finding.entry < MAX_ENTRIES;
    const std::uint64_t expected = finding.entry ? entry_offset(*finding.page, *finding.entry)
                                                 : std::uint64_t{*finding.page} * PAGE_SIZE;
    if (*finding.page >= page_count(image) || !entry_ok || finding.offset != expected) {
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
void make_output(std::uint8_t choice, const std::vector<std::uint8_t>& image,
                 const Content& content, const std::vector<Finding>& findings) {
  CountingBuffer sink;
  std::ostream out(&sink);
  switch (choice) {
    case 0:
      expect_places_exist(image, verify_image(image, {VerifyMode::generator, std::nullopt}));
      return;
    case 1: {
      const WrittenEntries written = check_written_entries(image);
      if (written.verified + written.failed != written.entries.size()) {
        property_failed("written entries counted wrongly");
      }
      const WrittenSample sample = sample_written_entries(image);
      if (sample.some_verify != (written.verified > 0) ||
          (!sample.some_verify && sample.failed != written.failed)) {
        property_failed("the sample of written entries disagrees with the full count");
      }
      return;
    }
    case 2:
      if (!diff_content(content, content).empty()) property_failed("an image differs from itself");
      return;
    case 3:
      write_dump_text(out, image, content);
      return;
    case 4:
      write_dump_json(out, image, content);
      return;
    case 5:
      write_findings_json(out, image, findings);
      write_content_json(out, image, content);
      return;
    default:
      write_csv(out, plan_csv_export(image, content), "values/");
      return;
  }
}

}  // namespace

void run_reader(std::span<const std::uint8_t> input) {
  InputBytes in(input);
  const std::uint8_t flags = in.byte();
  const auto rest = in.rest();
  std::vector<std::uint8_t> image(rest.begin(), rest.end());
  if ((flags & 1) != 0) decrypt_image(image, fixed_key(), TrailingBytes::kept);
  expect_pages_bounded(image);
  const Content content = read_content(image);
  expect_linear(image, content);
  const auto findings = verify_image(image);
  expect_places_exist(image, findings);
  make_output(static_cast<std::uint8_t>(flags >> 1 & 7), image, content, findings);
}

}  // namespace kelp::fuzz
