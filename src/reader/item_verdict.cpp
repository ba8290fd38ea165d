/*
 * Runs the checks on one item header in a fixed order and returns the first one that fails, with
 * the values behind it. Once the span is known to lie within the page, the verdict also carries
 * the span. The entry CRC comes first so that no later step relies on a header field it has not
 * vouched for. The data CRC comes last because it reads bytes that the span must already be shown
 * to hold.
 */
#include "reader/item_verdict.hpp"

#include "format/crc32.hpp"
#include "format/entries.hpp"
#include "format/little_endian.hpp"
#include "reader/page_walk.hpp"

namespace kelp {

namespace {

std::uint32_t u32(std::size_t value) {
  return static_cast<std::uint32_t>(value);
}

}  // namespace

ItemVerdict judge_item(std::span<const std::uint8_t> page, std::size_t entry, SpanFit fit,
                       bool data_marked) {
  const auto head = entry_bytes(page, entry);
  const std::uint32_t stored = get_u32(head, ENTRY_CRC_OFFSET);
  const std::uint32_t computed = entry_crc(head);
  if (stored != computed) return {ItemProblem::entry_crc, stored, computed};
  const std::uint8_t code = head[ENTRY_TYPE_OFFSET];
  if (!is_known_type(code)) return {ItemProblem::unknown_type, code};
  const std::size_t span = head[ENTRY_SPAN_OFFSET];
  // A span of 0 would not even cover the header, and entry + span past MAX_ENTRIES would run off
  // the page. The verdict's span stays 1 here, so a caller steps over only the header entry.
  if (span == 0 || entry + span > MAX_ENTRIES) return {ItemProblem::span_off_page, u32(span)};
  if (!data_marked) return {ItemProblem::span_not_written, u32(span)};
  if (!is_varlen(code)) {
    if (fit == SpanFit::exact && span != 1)
      return {ItemProblem::span_unfit_type, u32(span), 0, span};
    return {ItemProblem::none, 0, 0, span};
  }
  const std::size_t size = get_u16(head, VARLEN_SIZE_OFFSET);
  // With SpanFit::holds_data this check is skipped and only the room test below applies, so a
  // longer span still yields the value.
  if (fit == SpanFit::exact && span != 1 + data_entries_for(size)) {
    return {ItemProblem::span_unfit_size, u32(span), u32(size), span};
  }
  // The header takes one entry of the span and the rest hold data. A span of 1 leaves room 0, so
  // any nonzero size is reported as cut.
  const std::size_t room = (span - 1) * SINGLE_ENTRY_SIZE;
  if (size > room) return {ItemProblem::data_cut, u32(size), u32(room), span};
  const std::uint32_t data_stored = get_u32(head, VARLEN_CRC_OFFSET);
  // Data starts at the entry after the header, and size <= room was checked above, so this subspan
  // stays within the span's entries.
  const std::uint32_t data_computed =
      crc32(page.subspan(FIRST_ENTRY_OFFSET + (entry + 1) * SINGLE_ENTRY_SIZE, size));
  if (data_stored != data_computed) {
    return {ItemProblem::data_crc, data_stored, data_computed, span};
  }
  return {ItemProblem::none, 0, 0, span};
}

}  // namespace kelp
