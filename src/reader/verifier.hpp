// The verifier behind verify_image: one pass per kind of check over the
// pages and items that read_image found.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelp/reader_content.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp {

// `value` in hexadecimal with at least `digits` digits, as findings show
// fields: 0x00FF.
inline std::string hex_digits(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

class Verifier {
 public:
  Verifier(const ImageView& view, const VerifyOptions& options);
  std::vector<Finding> run();

 private:
  bool strict() const { return options_.mode == VerifyMode::generator; }
  const ImageView& view_;
  VerifyOptions options_;
  std::optional<std::uint8_t> version_;  // the version every page must carry
  std::vector<const Item*> checked_;     // items marked written whose structure was walked
  std::vector<std::size_t> written_;     // generator mode: written entries per regular page
  std::vector<Finding> findings_;
  std::optional<Content> content_;
  // Current records by namespace index and key, for the notes on erased items.
  std::unordered_map<std::string, const Record*> current_;
  static std::string record_key(std::uint8_t ns, const std::string& key) {
    return static_cast<char>(ns) + key;
  }

  // Reporting.
  void report(Severity severity, std::string message);
  void report(Severity severity, const PageView& page, std::string message);
  void report(Severity severity, const PageView& page, std::size_t entry, std::string message);
  void report(Severity severity, const Item& item, std::string message);
  // A note in device mode, a violation for generator output.
  Severity device_note() const { return strict() ? Severity::violation : Severity::note; }

  // Pages (verify_pages.cpp).
  std::size_t regular_pages() const;
  void check_length();
  void settle_version();
  void check_reserved_page(const PageView& page);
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

  // Links between items (verify_links.cpp).
  void check_page_advance();
  void check_blob_chains_strict();
  void check_index_closes(const Item& index, const Item* last_chunk, std::size_t count,
                          std::uint64_t total);
  void check_blob_chains_device();
  void claim_chunks(const Item& index, const std::vector<const Item*>& chunks,
                    std::set<const Item*>& claimed);
  void check_namespaces_strict();
  void check_namespaces_device();
  // The content, read when a note about an erased item needs it.
  const Content& content();
};

}  // namespace kelp
