/*
 * Reads Intel HEX text given in chunks of any size and, on finish, writes the partition it
 * describes to a sink. Each read splits the text on '\n', and any line left unfinished waits in
 * line_. Each complete line is parsed at once: address records set base_, and the bytes of a data
 * record go into pool_, with a Piece recording where they came from. finish must come after every
 * read. It sorts the pieces, checks them against the partition and against each other, settles the
 * partition's address and size, then writes the data, filling gaps with 0xFF.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "hex/hex_digits.hpp"
#include "hex/hex_record.hpp"
#include "kelp/format.hpp"
#include "kelp/intel_hex.hpp"
#include "text/hex.hpp"

namespace kelp {

namespace {

using hex::Record;
using hex::RecordType;

constexpr std::uint64_t SEGMENT_SIZE = 0x10000;
// Columns 4 to 7 hold the record's address field.
constexpr std::size_t ADDRESS_COLUMN = 4;
constexpr std::size_t FILL_CHUNK = std::size_t{64} * 1024;

// A data record's bytes, kept in one pool in the order read.
struct Piece {
  // The text line of the record, for error messages.
  std::uint64_t line;
  // Where this record's bytes begin in pool_.
  std::uint64_t pool_offset;
  std::uint32_t address;
  std::uint16_t size;
  // The end is exclusive and computed in 64 bits, so data that ends exactly at 4 GiB does not
  // wrap.
  std::uint64_t end() const { return std::uint64_t{address} + size; }
};
static_assert(sizeof(Piece) == 24);

std::string range_text(const Piece& piece) {
  // The range is inclusive: 16 bytes at 0x100 are shown as 0x100..0x10F.
  return hex_number(piece.address) + ".." + hex_number(piece.end() - 1);
}

void write_fill(ImageSink& out, std::uint64_t count) {
  // One shared buffer of 0xFF serves every fill, so a fill of any length needs no more than 64
  // KiB. A count of 0 writes nothing.
  static const std::vector<std::uint8_t> ERASED(FILL_CHUNK, 0xFF);
  while (count > 0) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, FILL_CHUNK));
    out.write({ERASED.data(), size});
    count -= size;
  }
}

}  // namespace

class IntelHexReader::Impl {
 public:
  explicit Impl(const IntelHexReadOptions& options) : options_(options) {
    // A size of zero or a partial page is rejected before any text is read.
    if (options.size && (*options.size == 0 || *options.size % PAGE_SIZE != 0)) {
      throw std::invalid_argument("a partition size is a whole number of 4096-byte pages, not " +
                                  std::to_string(*options.size));
    }
    if (options.size && options.address &&
        *options.size > INTEL_HEX_ADDRESS_LIMIT - *options.address) {
      throw std::invalid_argument("a partition of " + std::to_string(*options.size) + " bytes at " +
                                  hex_number(*options.address) +
                                  " reaches past the 4 GiB address space");
    }
    line_.reserve(INTEL_HEX_MAX_LINE + 1);
  }

  void read(std::span<const std::uint8_t> text) {
    while (!text.empty()) {
      const auto* end =
          static_cast<const std::uint8_t*>(std::memchr(text.data(), '\n', text.size()));
      // Without a newline, the rest of the chunk is a partial line, which stays in line_ for the
      // next read or for finish.
      const std::size_t taken = end == nullptr ? text.size() : end - text.data();
      append_to_line(text.first(taken));
      if (end == nullptr) return;
      end_line();
      text = text.subspan(taken + 1);
    }
  }

  IntelHexPartition finish(ImageSink& out) {
    // Text that does not end in a newline still has its last line parsed here.
    if (!line_.empty() || line_too_long_) end_line();
    // Line numbers start at 1, so 0 means that no end-of-file record was seen. Line and column 0
    // mark errors that belong to no line.
    if (end_line_ == 0) throw IntelHexError("no end-of-file record: the text is cut short", 0, 0);
    if (pieces_.empty()) throw IntelHexError("no data record", 0, 0);
    check_records();
    const IntelHexPartition partition = place_partition();
    write_partition(partition, out);
    return partition;
  }

 private:
  // stable_sort with this keeps records at the same address in their text order.
  static bool by_address(const Piece& a, const Piece& b) { return a.address < b.address; }

  void append_to_line(std::span<const std::uint8_t> bytes) {
    // A line is kept up to one character past the longest record (its CR).
    const std::size_t room = INTEL_HEX_MAX_LINE + 1 - line_.size();
    if (bytes.size() > room) {
      line_too_long_ = true;
      bytes = bytes.first(room);
    }
    line_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  void end_line() {
    // Every line is counted, empty ones included, so the numbers match the text's lines.
    ++line_number_;
    std::string_view line = line_;
    // A line that was cut keeps its last character, so its length still fails the check below.
    if (line.ends_with('\r') && !line_too_long_) line.remove_suffix(1);
    if (line_too_long_ || line.size() > INTEL_HEX_MAX_LINE) {
      throw IntelHexError(
          "a record line has at most " + std::to_string(INTEL_HEX_MAX_LINE) + " characters",
          line_number_, INTEL_HEX_MAX_LINE + 1);
    }
    // Blank lines, and lines holding only a CR, are skipped.
    if (!line.empty()) take_line(line);
    line_.clear();
  }

  void take_line(std::string_view line) {
    // Any record after the end-of-file record is refused, even a valid one.
    if (end_line_ != 0) {
      throw IntelHexError(
          "a record after the end-of-file record of line " + std::to_string(end_line_),
          line_number_, 1);
    }
    const Record record = hex::parse_record(line, line_number_);
    switch (record.type) {
      case RecordType::data:
        take_data(record);
        break;
      case RecordType::end_of_file:
        end_line_ = line_number_;
        break;
      case RecordType::extended_segment_address:
        // A segment base is the value times 16: 0x1000 gives 0x10000.
        base_ = std::uint32_t{record.value16()} << 4;
        segmented_ = true;
        break;
      case RecordType::extended_linear_address:
        // A linear base is the upper 16 bits of the address: 0x0800 gives 0x08000000.
        base_ = std::uint32_t{record.value16()} << 16;
        segmented_ = false;
        break;
      case RecordType::start_segment_address:
      case RecordType::start_linear_address:
        break;  // where a program starts: nothing to a partition
    }
  }

  void take_data(const Record& record) {
    // A record with no data adds no piece, so it can neither overlap nor stretch the partition.
    if (record.size == 0) return;
    const std::uint64_t start = std::uint64_t{base_} + record.offset;
    // In segment mode the data must not run past its segment's 64 KiB. An offset of 0xFFF8 with 16
    // bytes reaches 0x10008 and fails. In linear mode the start is the base plus the offset, and
    // the data may cross into the next 64 KiB.
    if (segmented_ && record.offset + std::uint64_t{record.size} > SEGMENT_SIZE) {
      throw IntelHexError(
          "the record's data wraps around within its 64 KiB segment at " + hex_number(base_),
          line_number_, ADDRESS_COLUMN);
    }
    if (start + record.size > INTEL_HEX_ADDRESS_LIMIT) {
      throw IntelHexError(
          "the record's data at " + hex_number(start) + " runs past the 4 GiB address space",
          line_number_, ADDRESS_COLUMN);
    }
    const Piece piece{line_number_, pool_.size(), static_cast<std::uint32_t>(start), record.size};
    // With a known start, a record outside the partition is reported at its own line as soon as it
    // is read.
    if (options_.address) check_in_range(piece, *options_.address);
    pool_.insert(pool_.end(), record.bytes.begin(), record.bytes.begin() + record.size);
    pieces_.push_back(piece);
    // More data than the partition holds: some of it overlaps or lies
    // outside, so memory stays within the partition's size.
    if (options_.size && pool_.size() > *options_.size) check_records();
  }

  // The partition's end for a known start; none while its size is unknown.
  std::optional<std::uint64_t> end_for(std::uint32_t address) const {
    if (!options_.size) return std::nullopt;
    // This is 64-bit, so an address plus a size up to the 4 GiB limit cannot wrap.
    return std::uint64_t{address} + *options_.size;
  }

  void check_in_range(const Piece& piece, std::uint32_t address) const {
    if (piece.address < address) {
      throw IntelHexError("data at " + range_text(piece) + " lies before the partition's start, " +
                              hex_number(address),
                          piece.line, ADDRESS_COLUMN);
    }
    const auto end = end_for(address);
    // The end is exclusive, which is why the message names *end - 1.
    if (end && piece.end() > *end) {
      throw IntelHexError("data at " + range_text(piece) + " lies past the partition's end, " +
                              hex_number(*end - 1),
                          piece.line, ADDRESS_COLUMN);
    }
  }

  IntelHexPartition place_partition() const {
    std::uint32_t address = 0;
    if (options_.address) {
      address = *options_.address;
    } else {
      // finish has already run check_records, so the first piece has the lowest address.
      address = pieces_.front().address;  // sorted by now
    }
    if (options_.size) {
      // This is checked again because the address may have come from the data rather than from the
      // options.
      if (*options_.size > INTEL_HEX_ADDRESS_LIMIT - address) {
        throw IntelHexError("a partition of " + std::to_string(*options_.size) + " bytes at " +
                                hex_number(address) + " reaches past the 4 GiB address space",
                            0, 0);
      }
      return {address, *options_.size};
    }
    std::uint64_t end = 0;
    for (const Piece& piece : pieces_) end = std::max(end, piece.end());
    // The size runs from the start to the furthest data end. Data from 0x9000 to 0xB000 gives
    // 0x2000, two pages; data ending at 0xA800 gives 0x1800 and fails.
    const std::uint64_t size = end - address;
    if (size % PAGE_SIZE != 0) {
      throw IntelHexError("the data ends " + hex_number(size) + " bytes past " +
                              hex_number(address) +
                              ", not a whole number of 4096-byte pages; give the partition size",
                          0, 0);
    }
    return {address, size};
  }

  // Of the data outside the partition, that of the first line is reported.
  void check_in_partition(std::uint32_t address) const {
    const Piece* first = nullptr;
    const auto end = end_for(address);
    for (const Piece& piece : pieces_) {
      const bool outside = piece.address < address || (end && piece.end() > *end);
      // The earliest line is chosen whatever the sort order, so the error names the first
      // offending line of the text.
      if (outside && (first == nullptr || piece.line < first->line)) first = &piece;
    }
    if (first != nullptr) check_in_range(*first, address);
  }

  // Sorts the pieces by address and checks them against the partition and
  // each other.
  void check_records() {
    // take_data may call this many times, and data that is already sorted skips the sort.
    if (!std::is_sorted(pieces_.begin(), pieces_.end(), by_address)) {
      std::stable_sort(pieces_.begin(), pieces_.end(), by_address);
    }
    check_in_partition(options_.address.value_or(pieces_.front().address));
    check_overlaps();
  }

  // Pieces in address order, each against the one that reaches furthest
  // before it; an overlap is reported at the later of its two records.
  void check_overlaps() const {
    const Piece* reach = nullptr;  // the piece that reaches furthest so far
    const Piece* later = nullptr;
    const Piece* earlier = nullptr;
    for (const Piece& piece : pieces_) {
      // The pieces are sorted, so a piece that starts inside any earlier piece also starts before
      // the end of the one that reaches furthest. Comparing against that one is enough.
      if (reach != nullptr && piece.address < reach->end()) {
        const Piece* first = reach->line < piece.line ? reach : &piece;
        const Piece* second = reach->line < piece.line ? &piece : reach;
        if (later == nullptr || second->line < later->line) {
          later = second;
          earlier = first;
        }
      }
      if (reach == nullptr || piece.end() > reach->end()) reach = &piece;
    }
    if (later != nullptr) {
      throw IntelHexError("data at " + range_text(*later) + " overlaps that of line " +
                              std::to_string(earlier->line) + ", " + range_text(*earlier),
                          later->line, ADDRESS_COLUMN);
    }
  }

  void write_partition(const IntelHexPartition& partition, ImageSink& out) const {
    std::uint64_t at = partition.address;
    for (const Piece& piece : pieces_) {
      // At this point the pieces are sorted, disjoint and inside the partition, so the gap is
      // never negative and exactly partition.size bytes are written.
      write_fill(out, piece.address - at);
      out.write({pool_.data() + piece.pool_offset, piece.size});
      at = piece.end();
    }
    // The partition's tail after the last data is filled with 0xFF.
    write_fill(out, std::uint64_t{partition.address} + partition.size - at);
    out.flush();
  }

  IntelHexReadOptions options_;
  std::string line_;
  bool line_too_long_ = false;
  std::uint64_t line_number_ = 0;
  // Stays 0 until the end-of-file record is seen.
  std::uint64_t end_line_ = 0;  // of the end-of-file record
  std::uint32_t base_ = 0;      // from the last extended address record
  // True after an extended segment address record; it makes take_data apply the wrap check.
  bool segmented_ = false;
  // The bytes of all data records in the order read; each Piece's pool_offset points into it.
  std::vector<std::uint8_t> pool_;
  std::vector<Piece> pieces_;
};

IntelHexReader::IntelHexReader(const IntelHexReadOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}

// The destructor is defined here, where Impl is complete, as unique_ptr needs to destroy it.
IntelHexReader::~IntelHexReader() = default;

void IntelHexReader::read(std::span<const std::uint8_t> text) {
  impl_->read(text);
}

IntelHexPartition IntelHexReader::finish(ImageSink& out) {
  return impl_->finish(out);
}

}  // namespace kelp
