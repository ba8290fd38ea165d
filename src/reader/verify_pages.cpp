/*
 * Checks the whole pages of an image and sends each finding to sink_, either directly or through
 * report. strict() selects a mode that wants every page FULL, sequence numbers equal to positions
 * and the last page reserved as all 0xFF. The other mode tolerates partly filled, reused and
 * power-cut pages and reports them as notes. Shared state links the steps: settle_version fills
 * version_ for check_header, check_bitmap_strict pushes a page's written count that walk_strict
 * reads back for the same page, and both walks pass every item to remember.
 */
#include <algorithm>
#include <bitset>
#include <unordered_map>

#include "reader/page_walk.hpp"
#include "reader/verifier.hpp"

namespace kelp {

namespace {

bool is_version(std::uint8_t byte) {
  return byte == VERSION1 || byte == VERSION2;
}

// The first entry marked empty whose bytes are all 0xFF; 126 when none is.
std::size_t first_free_entry(const PageView& page) {
  std::size_t e = 0;
  while (e < MAX_ENTRIES && !(page.entries[e] == EntryState::empty && page.blank_entries[e])) ++e;
  return e;
}

bool all_ff(std::span<const std::uint8_t> bytes) {
  // An empty span counts as all 0xFF, as std::all_of is true on an empty range.
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

std::size_t Verifier::regular_pages() const {
  // In strict mode the last page is the reserved one that check_reserved_page handles, so it is
  // left out; the zero test keeps an empty image from wrapping to SIZE_MAX.
  if (!strict()) return pages_;
  return pages_ == 0 ? 0 : pages_ - 1;
}

void Verifier::check_length() {
  const std::size_t size = image_.size();
  const std::size_t trailing = trailing_bytes(image_);
  // Strict mode folds both faults into one finding; the other mode reports an empty image and
  // leftover bytes separately.
  if (strict()) {
    if (size == 0 || trailing != 0) {
      report(Severity::violation,
             "length " + std::to_string(size) + " is not a non-zero multiple of 4096");
    }
    return;
  }
  if (size == 0) report(Severity::violation, "empty; an image holds at least one page");
  if (trailing != 0) {
    report(Severity::violation, "length " + std::to_string(size) +
                                    " is not a whole number of pages; the last " +
                                    std::to_string(trailing) + " bytes are not read");
  }
}

// The version every page must carry: the requested one, else that of the
// first page with a header.
void Verifier::settle_version() {
  // A requested byte that is not a version is reported and then ignored: control falls through to
  // the scan as if nothing had been requested.
  if (options_.version && !is_version(*options_.version)) {
    report(Severity::violation, "requested version byte " +
                                    hex_number(*options_.version, HexCase::upper, 2) +
                                    " is neither VERSION1 (0xFF) nor VERSION2 (0xFE)");
  } else if (options_.version) {
    version_ = options_.version;
    return;
  }
  // Only the first page considered decides: if its version byte is invalid, version_ stays unset
  // and check_header then only tests each page's byte for validity. In strict mode a blank first
  // page still decides.
  for (std::size_t p = 0; p < regular_pages(); ++p) {
    const auto page = page_bytes(image_, p);
    if (!strict() && all_ff(page)) continue;
    const std::uint8_t version = page[HEADER_VERSION_OFFSET];
    if (is_version(version)) version_ = version;
    return;
  }
}

void Verifier::check_reserved_page() {
  // Callers must ensure the image holds at least one page, since the index is pages_ - 1.
  const std::size_t index = pages_ - 1;
  const auto page = page_bytes(image_, index);
  const auto first = std::find_if(page.begin(), page.end(), [](auto b) { return b != 0xFF; });
  if (first == page.end()) return;
  // Counting from the first non-0xFF byte gives the page's total, because every byte before it is
  // 0xFF; e.g. stray bytes at 10 and 20 give "2 bytes ..., the first at offset 10", located at the
  // page's start.
  const auto non_ff = std::count_if(first, page.end(), [](auto b) { return b != 0xFF; });
  sink_.found(
      {Severity::violation, index, std::nullopt, std::uint64_t{index} * PAGE_SIZE, std::nullopt,
       "(reserved): " + std::to_string(non_ff) + " bytes are not 0xFF, the first at offset " +
           std::to_string(first - page.begin())});
}

void Verifier::check_state(const PageView& page) {
  const std::string word = hex_number(page.header.state_word, HexCase::upper, 8);
  // Strict mode accepts only FULL; otherwise ACTIVE and bits cleared past FULL are notes, while
  // unstarted and invalid words are violations.
  if (strict()) {
    if (page.state != PageState::full) {
      report(Severity::violation, page, "state word " + word + " is not FULL");
    }
    return;
  }
  switch (page.state) {
    case PageState::full:
      return;
    case PageState::active:
      report(Severity::note, page, "state ACTIVE: the page was still being filled");
      return;
    case PageState::beyond_full:
      report(Severity::note, page, "state word " + word + " has bits cleared beyond FULL");
      return;
    case PageState::unstarted:
      report(Severity::violation, page,
             "state word " + word + " says never started, but the page holds data");
      return;
    case PageState::invalid:
      report(Severity::violation, page,
             "state word " + word + " is not reached from ACTIVE by clearing bits");
      return;
  }
}

void Verifier::check_header(const PageView& page) {
  check_state(page);
  const PageHeader& header = page.header;
  // Only strict mode ties sequence to position; the other mode compares sequences across pages in
  // check_sequences.
  if (strict() && header.sequence != page.index) {
    report(Severity::violation, page,
           "sequence number " + std::to_string(header.sequence) + ", expected " +
               std::to_string(page.index));
  }
  if (!is_version(header.version)) {
    report(Severity::violation, page,
           "version byte " + hex_number(header.version, HexCase::upper, 2) +
               " is neither VERSION1 nor VERSION2");
  } else if (version_ && header.version != *version_) {
    report(Severity::violation, page,
           "version byte " + hex_number(header.version, HexCase::upper, 2) +
               " differs from the image's " + hex_number(*version_, HexCase::upper, 2));
  }
  if (!header.reserved_ff) {
    report(Severity::violation, page, "reserved header bytes 9..27 are not all 0xFF");
  }
  if (!header.crc_good()) {
    report(Severity::violation, page,
           "header CRC " + hex_number(header.stored_crc, HexCase::upper, 8) + " does not match " +
               hex_number(header.computed_crc, HexCase::upper, 8));
  }
}

// Device mode: sequence numbers tell the pages' write order, so no two
// started pages share one; a page away from its position was reused.
void Verifier::check_sequences() {
  // Maps each sequence number to the first page that carried it. emplace keeps that first page, so
  // a later duplicate is reported against it and gets no reuse note; e.g. sequences 0, 5, 5 give
  // page 1 a note (5 is not 1) and page 2 a violation citing page 1.
  std::unordered_map<std::uint32_t, std::size_t> seen;
  for (std::size_t p = 0; p < heads_.size(); ++p) {
    const PageHead& head = heads_[p];
    // Heads not counted neither take part nor claim their sequence number.
    if (!head.counted) continue;
    const auto found = seen.emplace(head.sequence, p);
    const auto where = [&](Severity severity, std::string message) {
      return Finding{severity,          p, std::nullopt, std::uint64_t{p} * PAGE_SIZE, std::nullopt,
                     std::move(message)};
    };
    if (!found.second) {
      sink_.found(where(Severity::violation, "sequence number " + std::to_string(head.sequence) +
                                                 " is also that of page " +
                                                 std::to_string(found.first->second)));
    } else if (head.sequence != p) {
      sink_.found(
          where(Severity::note, "sequence number " + std::to_string(head.sequence) +
                                    " differs from the page's position: the page was reused"));
    }
  }
}

void Verifier::check_bitmap_strict(const PageView& page) {
  // Strict mode wants the written entries as a prefix; its length is stored for walk_strict, which
  // must therefore run after this call for the same page. It never exceeds MAX_ENTRIES, so the
  // cast keeps it.
  std::size_t written = 0;
  while (written < MAX_ENTRIES && page.entries[written] == EntryState::written) ++written;
  written_.push_back(static_cast<std::uint8_t>(written));
  std::size_t misplaced = 0;
  std::optional<std::size_t> first;
  // Every pair after the prefix must be empty; only the first stray pair is named, with the total.
  // E.g. entries 0–2 written, 3 empty, 4 written: written is 3 and entry 4 is reported.
  for (std::size_t e = written; e < MAX_ENTRIES; ++e) {
    if (page.entries[e] == EntryState::empty) continue;
    ++misplaced;
    if (!first) first = e;
  }
  if (first) {
    report(Severity::violation, page,
           "bitmap pair of entry " + std::to_string(*first) + " is " +
               std::to_string(static_cast<int>(page.entries[*first])) + ", not 3 (empty), after " +
               std::to_string(written) + " written entries (" + std::to_string(misplaced) +
               " such pairs)");
  }
  if ((page.bitmap.back() & BITMAP_UNUSED_BITS) != BITMAP_UNUSED_BITS) {
    report(Severity::violation, page, "bitmap bits 252..255 are not all set");
  }
  std::size_t dirty = 0;
  std::optional<std::size_t> first_dirty;
  // Past the prefix every entry must be all 0xFF, whatever its pair says.
  for (std::size_t e = written; e < MAX_ENTRIES; ++e) {
    if (page.blank_entries[e]) continue;
    ++dirty;
    if (!first_dirty) first_dirty = e;
  }
  if (first_dirty) {
    report(Severity::violation, page.index, *first_dirty,
           "entry not marked written holds bytes other than 0xFF (" + std::to_string(dirty) +
               " such entries in the page)");
  }
}

// Device mode: entries are written in order, so after the first free entry
// (marked empty, all 0xFF) every entry is free. Before it, an entry marked
// empty that holds bytes was being written when power failed.
void Verifier::check_bitmap_device(const PageView& page) {
  const std::size_t free_from = first_free_entry(page);
  std::size_t taken = 0;
  std::optional<std::size_t> first;
  // Entries past the first free one must all be free too. The message calls a blank entry "marked"
  // (its pair is not empty) and one with bytes "written".
  for (std::size_t e = free_from; e < MAX_ENTRIES; ++e) {
    if (page.entries[e] == EntryState::empty && page.blank_entries[e]) continue;
    ++taken;
    if (!first) first = e;
  }
  if (first) {
    report(Severity::violation, page.index, *first,
           "entry is " + std::string(page.blank_entries[*first] ? "marked " : "written ") +
               "after the free entry " + std::to_string(free_from) + " (" + std::to_string(taken) +
               " such entries in the page)");
  }
  // Before free_from no entry is both empty and blank, so this keeps exactly the empty-marked
  // entries holding bytes, each with its own note.
  for (std::size_t e = 0; e < free_from; ++e) {
    if (page.entries[e] != EntryState::empty || page.blank_entries[e]) continue;
    report(Severity::note, page.index, e,
           "entry holds bytes but is not marked written: a write cut short by a power failure");
  }
  if ((page.bitmap.back() & BITMAP_UNUSED_BITS) != BITMAP_UNUSED_BITS) {
    report(Severity::violation, page, "bitmap bits 252..255 are not all set");
  }
}

// Generator mode: the items of the written entries, up to the first whose
// type or span leaves the rest of the page without structure.
void Verifier::walk_strict(const PageView& page) {
  // Walks items contiguously from entry 0: expected is where the next item must start. E.g. with 5
  // written entries, an item at 0 with span 2 then one at 2 with span 4 ends at 6 > 5, is
  // reported, and stops the walk.
  const std::size_t written = written_.back();
  std::bitset<MAX_ENTRIES> checked;
  std::size_t expected = 0;
  for (const Item& item : page.items) {
    if (item.entry >= written) break;
    if (item.entry != expected) break;  // the walk lost its way; reported below
    if (!item.known_type()) {
      report(Severity::violation, page.index, item.entry,
             "unknown type code " + hex_number(item.type_code, HexCase::upper, 2) +
                 "; rest of the page not checked");
      break;
    }
    if (item.span == 0 || item.entry + item.span > written) {
      report(Severity::violation, page.index, item.entry,
             "span " + std::to_string(item.span) + " does not fit the " + std::to_string(written) +
                 " written entries; rest of the page not checked");
      break;
    }
    check_item(item);
    checked[item.entry] = true;
    expected = item.entry + item.span;
  }
  // Every item is remembered, and only those that passed check_item carry CHECKED.
  for (const Item& item : page.items) remember(item, checked[item.entry] ? ItemRef::CHECKED : 0);
}

void Verifier::walk_device(const PageView& page) {
  // Unlike the strict walk, a bad item here is reported and skipped, and the walk goes on to the
  // next item.
  const std::size_t free_from = first_free_entry(page);
  std::bitset<MAX_ENTRIES> checked;
  for (const Item& item : page.items) {
    if (item.entry > free_from) break;  // reported as entries after the free one
    switch (item.state) {
      case EntryState::empty:
        continue;
      case EntryState::illegal:
        report(Severity::violation, item, "bitmap pair is 1, which no writer sets");
        continue;
      case EntryState::erased:
        check_erased(item);
        continue;
      case EntryState::written:
        break;
    }
    if (!item.known_type()) {
      report(Severity::violation, item,
             "unknown type code " + hex_number(item.type_code, HexCase::upper, 2));
      continue;
    }
    if (!item.span_followed) {
      // Tells why the span was not followed: a zero span or one past the page, e.g. entry 120 with
      // span 10 reaching 130, or else data entries not marked written.
      const bool off_page = item.span == 0 || item.entry + item.span > MAX_ENTRIES;
      report(Severity::violation, item,
             "span " + std::to_string(item.span) +
                 (off_page ? " runs off the page"
                           : ", but its data entries are not all marked written"));
      continue;
    }
    check_item(item);
    checked[item.entry] = true;
  }
  for (const Item& item : page.items) remember(item, checked[item.entry] ? ItemRef::CHECKED : 0);
}

}  // namespace kelp
