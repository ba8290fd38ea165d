// Which entries marked written in an image verify against their CRCs. Run on a
// decrypted image, it tells a wrong key (no written entry verifies) from an
// image of which only some entries are damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelp {

// One entry whose bitmap pair reads written (2).
struct WrittenEntry {
  std::size_t page = 0;      // position of the page in the image, from 0
  std::size_t entry = 0;     // 0..125 within the page
  std::uint64_t offset = 0;  // byte offset in the image
  bool verifies = false;
  // The key of the item the entry belongs to, when its header entry's CRC
  // matches (otherwise its key bytes mean nothing).
  std::optional<std::string> key;
  // Why it does not verify; empty when it does.
  std::string problem;
};

struct WrittenEntries {
  std::vector<WrittenEntry> entries;  // in image order
  std::size_t verified = 0;
  std::size_t failed = 0;

  // Entries are marked written and not one of them verifies: the sign of a
  // wrong key (or of an image that was never encrypted, decrypted anyway).
  bool none_verify() const { return verified == 0 && failed > 0; }
  bool all_verify() const { return failed == 0; }
};

// Checks every entry marked written in the whole pages of `image` (a trailing
// piece shorter than a page is not looked at). A header entry verifies when
// its entry CRC matches, its span stays within the page and, for strings and
// blob data, the data CRC matches too; the data entries of an item verify
// with it. An entry whose header CRC fails is reported alone and the next
// entry is taken as a header. Throws nothing but std::bad_alloc.
WrittenEntries check_written_entries(std::span<const std::uint8_t> image);

// Whether some entry marked written verifies, found without listing them:
// the walk stops at the first that does.
struct WrittenSample {
  bool some_verify = false;
  std::size_t failed = 0;  // entries marked written that do not, up to the first that does
  // The sign of a wrong key: entries are marked written and not one verifies.
  bool none_verify() const { return !some_verify && failed > 0; }
};

WrittenSample sample_written_entries(std::span<const std::uint8_t> image);

}  // namespace kelp
