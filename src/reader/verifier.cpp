// verify_image: the verifier runs its page, item and link checks (verify_*.cpp)
// over the image and hands every finding to the sink.
#include "reader/verifier.hpp"
#include "kelp/reader_verify.hpp"
#include "reader/dump_support.hpp"

namespace kelp {

// Runs one Verifier over the image. Findings reach the sink as the checks make them, in the order
// run makes its checks: each page's checks in page order, then the link checks.
void verify_image(std::span<const std::uint8_t> image, const VerifyOptions& options,
                  FindingSink& sink) {
  Verifier(image, options, sink).run();
}

// Collects the findings in a vector by passing a local sink to the streaming overload; an image
// with nothing to report gives an empty vector.
std::vector<Finding> verify_image(std::span<const std::uint8_t> image,
                                  const VerifyOptions& options) {
  class Collect : public FindingSink {
   public:
    void found(const Finding& finding) override { findings.push_back(finding); }
    std::vector<Finding> findings;
  } collect;
  verify_image(image, options, collect);
  // The sink is local and ends here, so its vector is moved out.
  return std::move(collect.findings);
}

// pages_ counts the pages page_count finds in the image. In generator mode the last of them is the
// reserved page, which the walk leaves out.
Verifier::Verifier(std::span<const std::uint8_t> image, const VerifyOptions& options,
                   FindingSink& sink)
    : image_(image), options_(options), sink_(sink), pages_(page_count(image)) {}

// A finding about the image as a whole: no page, entry or key, and offset 0.
void Verifier::report(Severity severity, std::string message) {
  sink_.found({severity, std::nullopt, std::nullopt, 0, std::nullopt, std::move(message)});
}

// A finding about a page as a whole: its index and offset, with no entry or key.
void Verifier::report(Severity severity, const PageView& page, std::string message) {
  sink_.found({severity, page.index, std::nullopt, page.offset, std::nullopt, std::move(message)});
}

// For an entry that has no decoded item: the offset is derived from page and entry, and no key is
// given.
void Verifier::report(Severity severity, std::size_t page, std::size_t entry, std::string message) {
  sink_.found({severity, page, entry, entry_offset(page, entry), std::nullopt, std::move(message)});
}

void Verifier::report(Severity severity, const Item& item, std::string message) {
  sink_.found({severity, item.page, item.entry, item.offset, item.key.str(), std::move(message)});
}

// A ref holds no key so that it stays 8 bytes, so the key is read back from the image through
// key_of.
void Verifier::report(Severity severity, const ItemRef& ref, std::string message) {
  sink_.found({severity, std::size_t{ref.page}, std::size_t{ref.entry},
               entry_offset(ref.page, ref.entry), key_of(ref).str(), std::move(message)});
}

// Sliced from the whole image by its offset, not from page_, so link checks can read an entry's
// fields after the walk has moved on to other pages.
std::span<const std::uint8_t> Verifier::head(const ItemRef& ref) const {
  return image_.subspan(entry_offset(ref.page, ref.entry), SINGLE_ENTRY_SIZE);
}

// Passes the whole fixed-width key field to StoredKey, zero padding included.
StoredKey Verifier::key_of(const ItemRef& ref) const {
  const auto field = head(ref).subspan(ENTRY_KEY_OFFSET, ENTRY_KEY_SIZE);
  return StoredKey({reinterpret_cast<const char*>(field.data()), field.size()});
}

// Keeps a ref for an item that the link checks need. SOUND is added when the item is written or
// erased, its entry CRC and any data CRC match, its type is known and its span was followed.
// WRITTEN is added when the item is marked written. An item that ends with neither SOUND nor the
// caller's CHECKED is dropped, so refs_ holds only items that some later check looks at.
void Verifier::remember(const Item& item, std::uint8_t flags) {
  const bool sound_state = item.state == EntryState::written || item.state == EntryState::erased;
  const auto* data = std::get_if<StoredData>(&item.value);
  if (sound_state && item.crc_good() && item.known_type() && item.span_followed &&
      (data == nullptr || data->crc_good())) {
    flags |= ItemRef::SOUND;
  }
  if (item.state == EntryState::written) flags |= ItemRef::WRITTEN;
  if ((flags & (ItemRef::SOUND | ItemRef::CHECKED)) == 0) return;
  refs_.push_back({static_cast<std::uint32_t>(item.page), static_cast<std::uint8_t>(item.entry),
                   item.ns, item.type_code, flags});
}

// Order matters. The version is settled before any page is checked, because the item checks
// compare types against version_. Each page's start in refs_ is recorded before its walk adds
// refs.
void Verifier::run() {
  check_length();
  // Generator mode checks nothing further on an empty image or on one with bytes past its last
  // whole page.
  if (strict() && (image_.empty() || trailing_bytes(image_) != 0)) return;
  if (strict()) {
    if (regular_pages() == 0)
      report(Severity::violation, "one page only; no regular page before the reserved one");
    check_reserved_page();
  }
  settle_version();
  // One slot per page plus an end mark, so the refs of page p run from page_refs_[p] up to
  // page_refs_[p + 1].
  page_refs_.reserve(pages_ + 1);
  for (std::size_t p = 0; p < regular_pages(); ++p) {
    page_refs_.push_back(refs_.size());
    read_page(image_, p, page_);
    const PageView& page = page_;
    // Device mode records the sequence number of every regular page, blank ones included, so
    // heads_ stays indexed by page. A page counts only when it is not blank, is started and its
    // header CRC is good.
    if (!strict()) {
      heads_.push_back({page.header.sequence, !page.blank && page.state != PageState::unstarted &&
                                                  page.header.crc_good()});
    }
    if (strict()) {
      check_header(page);
      check_bitmap_strict(page);
      walk_strict(page);
      continue;
    }
    // A blank page gets no header or bitmap checks. It is noted only when it is not the image's
    // last page.
    if (page.blank) {
      if (p + 1 < pages_) report(Severity::note, page, "never started (all 0xFF)");
      continue;
    }
    check_header(page);
    check_bitmap_device(page);
    walk_device(page);
  }
  while (page_refs_.size() <= pages_) page_refs_.push_back(refs_.size());
  // The link checks run only after every page is walked, because they look across pages.
  if (strict()) {
    check_page_advance();
    check_blob_chains_strict();
    check_namespaces_strict();
  } else {
    check_sequences();
    check_blob_chains_device();
    check_namespaces_device();
  }
}

}  // namespace kelp
