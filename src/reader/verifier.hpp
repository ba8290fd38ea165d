// The verifier behind verify_image: the pages one at a time in image order,
// each checked on its own, then the links between items (blobs and their
// chunks, namespaces, sequence numbers) over a compact record of the items
// the walk met, reading the entries back from the image where a check needs
// more than that record holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelp/reader_content.hpp"
#include "kelp/reader_verify.hpp"
#include "reader/id_table.hpp"
#include "text/hex.hpp"

namespace kelp {

// An item the walk met that a link check needs: 8 bytes, as images hold
// millions of items.
struct ItemRef {
  static constexpr std::uint8_t SOUND = 1;    // an item content reads (see read_content)
  static constexpr std::uint8_t CHECKED = 2;  // marked written and walked: its structure holds
  static constexpr std::uint8_t WRITTEN = 4;

  std::uint32_t page = 0;
  std::uint8_t entry = 0;
  std::uint8_t ns = 0;
  std::uint8_t type_code = 0;
  std::uint8_t flags = 0;

  bool sound() const { return (flags & SOUND) != 0; }
  bool checked() const { return (flags & CHECKED) != 0; }
  bool written() const { return (flags & WRITTEN) != 0; }
  ItemType type() const { return static_cast<ItemType>(type_code); }
};

static_assert(sizeof(ItemRef) == 8);

class Verifier {
 public:
  Verifier(std::span<const std::uint8_t> image, const VerifyOptions& options, FindingSink& sink);
  void run();

 private:
  bool strict() const { return options_.mode == VerifyMode::generator; }
  std::span<const std::uint8_t> image_;
  VerifyOptions options_;
  FindingSink& sink_;
  std::size_t pages_ = 0;
  PageView page_;                        // the page being walked
  std::optional<std::uint8_t> version_;  // the version every page must carry
  std::vector<ItemRef> refs_;            // items sound or checked, in image order
  std::vector<std::size_t> page_refs_;   // by page: its first item in refs_
  std::vector<std::uint8_t> written_;    // generator mode: written entries per regular page
  // Device mode: the header of every page, for the sequence numbers.
  struct PageHead {
    std::uint32_t sequence = 0;
    bool counted = false;  // started, not blank, header CRC good
  };
  std::vector<PageHead> heads_;
  std::optional<Content> content_;
  // Current records by namespace and key, for the notes on erased items.
  std::optional<IdTable> current_;
  std::size_t steps_ = 0;

  // Reporting.
  void report(Severity severity, std::string message);
  void report(Severity severity, const PageView& page, std::string message);
  void report(Severity severity, std::size_t page, std::size_t entry, std::string message);
  void report(Severity severity, const Item& item, std::string message);
  void report(Severity severity, const ItemRef& ref, std::string message);
  // A note in device mode, a violation for generator output.
  Severity device_note() const { return strict() ? Severity::violation : Severity::note; }

  // The entry of an item met, read back from the image.
  std::span<const std::uint8_t> head(const ItemRef& ref) const;
  StoredKey key_of(const ItemRef& ref) const;
  void remember(const Item& item, std::uint8_t flags);

  // Pages (verify_pages.cpp).
  std::size_t regular_pages() const;
  void check_length();
  void settle_version();
  void check_reserved_page();
  void check_header(const PageView& page);
  void check_state(const PageView& page);
  void check_sequences();
  void check_bitmap_strict(const PageView& page);
  void check_bitmap_device(const PageView& page);
  void walk_strict(const PageView& page);
  void walk_device(const PageView& page);

  // Items (verify_items.cpp).
  void check_item(const Item& item);
  void check_key(const Item& item);
  void check_type_for_version(const Item& item);
  void check_primitive(const Item& item);
  void check_blob_index(const Item& item);
  void check_varlen(const Item& item);
  void check_single_page_item(const Item& item, std::size_t size);
  void check_erased(const Item& item);
  const Record* current_record(std::uint8_t ns, const StoredKey& key);

  // Links between items (verify_links.cpp).
  void check_page_advance();
  void check_blob_chains_strict();
  void check_index_closes(const ItemRef& index, std::size_t count, std::uint64_t total);
  void check_blob_chains_device();
  void check_namespaces_strict();
  void check_namespaces_device();
  std::vector<Namespace> declarations();
  std::vector<std::uint32_t> write_order() const;
};

}  // namespace kelp
