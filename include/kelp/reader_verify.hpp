// Verifies an image, entry by entry, against the page format. Every finding
// names its place and says whether no writer could have produced it (a
// violation) or a device may legitimately have left it after the image was
// flashed (a note).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelp/reader.hpp"

namespace kelp {

enum class Severity : std::uint8_t {
  violation,  // no writer produces this: damage, or a faulty writer
  note,       // a device may leave this: erased entries, an ACTIVE page, ...
};

const char* to_string(Severity severity);  // "violation", "note"

struct Finding {
  Severity severity = Severity::violation;
  std::optional<std::size_t> page;   // absent for findings about the whole image
  std::optional<std::size_t> entry;  // absent for findings about a whole page
  std::uint64_t offset = 0;          // of the entry, else of the page, else 0
  std::optional<std::string> key;    // the item's key, when the finding is about an item
  std::string message;
};

enum class VerifyMode : std::uint8_t {
  // An image read back from a device: what a device may leave is a note.
  device,
  // An image straight from the generator: every regular page FULL with the
  // sequence number of its position, items without gaps, each page filled
  // before the next is started, chunks of a blob on consecutive pages, the
  // last page all 0xFF. Every departure is a violation.
  generator,
};

struct VerifyOptions {
  VerifyMode mode = VerifyMode::device;
  // The version byte every page must carry; without it, the first page
  // with a header sets it.
  std::optional<std::uint8_t> version;
};

// Receives the findings one at a time.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  virtual void found(const Finding& finding) = 0;
};

// Verifies a plain (or decrypted) image page by page: what it holds while it
// works grows with the items of the image, never with the findings, which go
// to `sink` as they are made, in image order within each kind of check.
// Generator output gives none in either mode. Throws only std::bad_alloc,
// and what `sink` throws.
void verify_image(std::span<const std::uint8_t> image, const VerifyOptions& options,
                  FindingSink& sink);

// Every finding at once.
std::vector<Finding> verify_image(std::span<const std::uint8_t> image,
                                  const VerifyOptions& options = {});

bool has_violation(const std::vector<Finding>& findings);

// "page 3 entry 7 (key `psk`): entry CRC 0x... does not match 0x...": the
// place and the message on one line; key bytes outside printable ASCII as \xNN.
// With the image at a non-zero `partition_offset` in its file, the place
// adds the finding's offset in the file: "page 3 entry 7 (key `psk`, file
// offset 0x123e0)".
std::string describe(const Finding& finding,
                     std::optional<std::uint64_t> partition_offset = std::nullopt);

// A key for messages: printable ASCII as it is, every other byte, "`" and
// "\" as \xNN.
std::string printable_key(std::string_view key);

}  // namespace kelp
