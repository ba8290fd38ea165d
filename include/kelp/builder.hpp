// The image builder: owns the pages, the namespace counter and the page budget,
// and writes the finished image to its sink in one piece.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "kelp/entry_cipher.hpp"
#include "kelp/page.hpp"
#include "kelp/sink.hpp"
#include "kelp/value.hpp"

namespace kelp {

class KELP {
 public:
  // Page budget: bytes still available for regular pages; cleared while finishing.
  std::optional<std::int64_t> size;
  bool encrypt = false;
  // The entry cipher with its key schedule, set up once; only when `encrypt` is on.
  std::optional<EntryCipher> encr_key;
  unsigned namespace_idx = 0;  // most recently declared namespace
  std::int64_t page_num = -1;  // number of the newest page, the one being written
  std::deque<Page> pages;      // a deque keeps every page in place as pages are added
  std::uint8_t version;
  Sink fout;
  Page* cur_page = nullptr;  // always the newest page

  // `key_input`: 64 raw key bytes or 128 hexadecimal digits; used only with `encrypt`.
  KELP(Sink fout, std::int64_t input_size, std::uint8_t version, bool encrypt = false,
       std::optional<std::string_view> key_input = std::nullopt);
  KELP(const KELP&) = delete;
  KELP& operator=(const KELP&) = delete;

  Page& create_new_page(bool is_rsrv_page = false);
  void write_namespace(std::string_view key);
  void write_entry(std::string_view key, const Value& value, std::string_view encoding);
  std::vector<std::uint8_t> get_binary_data() const;
  // Fills the partition with empty pages, appends the reserved page and writes
  // the image to the sink. A builder finishes once.
  void finish();
  bool finished() const { return finished_; }
  // Throws std::logic_error once the builder has finished.
  void check_open() const;

 private:
  std::span<const std::uint8_t> convert_varlen(std::string_view key, const Value& value,
                                               std::string_view encoding);
  template <typename Write>
  void write_with_retry(Write&& write);

  bool finished_ = false;
  std::vector<std::uint8_t> value_buf_;  // converted values, reused row after row
};

}  // namespace kelp
