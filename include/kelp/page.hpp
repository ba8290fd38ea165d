// One page of the image while it is being filled.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kelp/format.hpp"

namespace kelp {

class KELP;

// A decimal integer of any length, as parsed from a value: sign and magnitude,
// or a flag for magnitudes beyond 64 bits. `text` is what was parsed, for messages.
struct DecimalInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool beyond_64_bits = false;
  std::string_view text;
};

using Entry = std::array<std::uint8_t, PageFormat::SINGLE_ENTRY_SIZE>;

class Page : public PageFormat {
 public:
  std::size_t entry_num = 0;  // entries written, and the next free entry
  std::array<std::uint8_t, BITMAPARRAY_SIZE_IN_BYTES> bitmap_array{};
  std::uint8_t version;
  std::array<std::uint8_t, PAGE_PARAMS.max_size> page_buf;

  Page(std::uint32_t page_num, std::uint8_t version, bool is_rsrv_page = false);

  void set_header(std::uint32_t page_num, std::uint8_t version);
  static std::array<std::uint8_t, BITMAPARRAY_SIZE_IN_BYTES> create_bitmap_array();
  void write_bitmaparray();

  // The one passage of entry bytes into the page: `count` entries from
  // `entry_num` on, encrypted on the way when the builder asks for it.
  void write_entry_to_buf(std::span<const std::uint8_t> bytes, std::size_t count,
                          const KELP& builder);
  static Entry& set_crc_header(Entry& entry);

  void write_primitive_data(std::string_view key, const DecimalInteger& value,
                            std::string_view encoding, unsigned namespace_index,
                            const KELP& builder);
  void write_varlen_data(std::string_view key, std::span<const std::uint8_t> value,
                         std::string_view encoding, unsigned namespace_index, KELP& builder);
  void write_single_page_entry(Entry& entry, std::span<const std::uint8_t> value,
                               std::size_t datalen, std::size_t data_entry_count,
                               const KELP& builder);
  void write_varlen_binary_data(Entry& entry, std::span<const std::uint8_t> value,
                                std::size_t data_size, KELP& builder);

  // Encrypts `bytes` filling `count` entries from `entry_num` on into `out`
  // (count x 32 bytes); a short last entry is completed with 0xFF first.
  void encrypt_data(std::span<const std::uint8_t> bytes, std::size_t count, const KELP& builder,
                    std::span<std::uint8_t> out) const;

  std::span<const std::uint8_t, PAGE_PARAMS.max_size> get_data() const { return page_buf; }
  std::uint32_t state() const { return get_u32(page_buf, HEADER_STATE_OFFSET); }
  void set_state(std::uint32_t state) { put_u32(page_buf, HEADER_STATE_OFFSET, state); }
  bool is_reserved() const { return is_rsrv_page_; }
  std::size_t free_entries() const { return PAGE_PARAMS.max_entries - entry_num; }

 private:
  bool is_rsrv_page_;
};

}  // namespace kelp
