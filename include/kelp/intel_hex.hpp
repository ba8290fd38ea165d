// Intel HEX: a partition image as text records that carry its flash
// address, as programmers and production lines take it, and back.
//
//   std::vector<std::uint8_t> text;
//   kelp::MemorySink out(text);                 // any ImageSink takes the text
//   kelp::IntelHexWriter hex(out, 0x9000);      // the partition's flash address
//   hex.write(image);
//   hex.flush();                                // the end-of-file record
//
//   kelp::IntelHexReader reader({.address = 0x9000});
//   reader.read(text);                          // in pieces of any size
//   std::vector<std::uint8_t> again;
//   kelp::MemorySink sink(again);
//   reader.finish(sink);                        // the partition, gaps 0xFF
//
// Records: ":" then, in hexadecimal, a byte count, a 16-bit address, a
// record type, the data and a checksum (the two's complement of the sum of
// the other bytes). Types: 00 data, 01 end of file, 02 extended segment
// address (the base is the value times 16; a record whose data would wrap
// around its 64 KiB segment is refused), 03 start segment address, 04
// extended linear address (the upper 16 bits of a 32-bit address), 05 start
// linear address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "kelp/errors.hpp"
#include "kelp/image_sink.hpp"

namespace kelp {

// One past the highest address Intel HEX reaches (32-bit addresses).
inline constexpr std::uint64_t INTEL_HEX_ADDRESS_LIMIT = std::uint64_t{1} << 32;

// The longest record line: ":", then 5 + 255 bytes as two digits each.
inline constexpr std::size_t INTEL_HEX_MAX_LINE = 1 + 2 * (5 + 255);

// Writes bytes as Intel HEX text: an extended linear address record first
// and wherever the upper 16 bits of the address change, data records of
// `record_size` bytes (shorter at the end and before a 64 KiB boundary,
// which no record crosses), and, from flush(), the end-of-file record. Lines
// end in LF; digits are upper case. Every byte is written, 0xFF included, so
// that the text holds the whole partition.
class IntelHexWriter : public ImageSink {
 public:
  // `address` is the flash address of the first byte. Throws
  // std::invalid_argument for a record size other than 16 or 32.
  IntelHexWriter(ImageSink& text, std::uint32_t address, std::size_t record_size = 32);

  // Throws std::out_of_range, writing nothing of `bytes`, when they would
  // reach past the 4 GiB address space; whatever `text` throws.
  void write(std::span<const std::uint8_t> bytes) override;
  // Writes the last data record and the end-of-file record, then flushes
  // `text`. Call once, after the last write.
  void flush() override;

  ~IntelHexWriter() override;
  IntelHexWriter(const IntelHexWriter&) = delete;
  IntelHexWriter& operator=(const IntelHexWriter&) = delete;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

struct IntelHexReadOptions {
  // The partition's flash address; none: the lowest address that holds data.
  std::optional<std::uint32_t> address{};
  // The partition's size in bytes, a multiple of 4096; none: up to the end
  // of the highest data, which must then be a whole number of 4096-byte
  // pages past the address.
  std::optional<std::uint64_t> size{};
};

// Where the partition lies and how long it is.
struct IntelHexPartition {
  std::uint32_t address = 0;
  std::uint64_t size = 0;
};

// Reads Intel HEX text into the bytes of exactly one partition. Records may
// come in any order; no two may hold the same address, and none may lie
// outside the partition. Lines end in LF or CR LF; empty lines are skipped;
// digits may be of either case. The text must end with an end-of-file
// record, after which only empty lines may follow.
//
// Memory: the data bytes of the records and 24 bytes for each data record,
// which never exceeds the text read; nothing for gaps.
class IntelHexReader {
 public:
  // Throws std::invalid_argument for a size that is zero or not a multiple of
  // 4096, or a partition that reaches past the 4 GiB address space.
  explicit IntelHexReader(const IntelHexReadOptions& options = {});
  ~IntelHexReader();
  IntelHexReader(const IntelHexReader&) = delete;
  IntelHexReader& operator=(const IntelHexReader&) = delete;

  // Reads the next piece of the text; lines may be split anywhere between
  // calls. Throws IntelHexError for the first line that is not a good
  // record, or that lies outside a partition whose address is given.
  void read(std::span<const std::uint8_t> text);

  // Once the text is read: checks the records against each other and the
  // partition, then writes the partition front to back to `out`, 0xFF where
  // no record holds data. Throws IntelHexError (no end-of-file record, no
  // data, data outside the partition or overlapping, a size left unknown)
  // before anything reaches `out`; whatever `out` throws.
  IntelHexPartition finish(ImageSink& out);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp
