/*
 * Writes a stream of bytes at a start address as Intel HEX text. Bytes gather in pending_ until a
 * record is full or reaches a 64 KiB boundary; then a data record is written, preceded by an
 * extended linear address record whenever the upper 16 address bits change. Records are formatted
 * into buffer_ and passed to the sink in blocks of about 64 KiB. flush writes any partial record
 * and the end-of-file record, then flushes the sink, so it must be called last.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "hex/hex_digits.hpp"
#include "kelp/intel_hex.hpp"
#include "text/hex.hpp"

namespace kelp {

namespace {

constexpr std::uint8_t DATA = 0x00;
constexpr std::uint8_t END_OF_FILE = 0x01;
constexpr std::uint8_t EXTENDED_LINEAR_ADDRESS = 0x04;
constexpr std::uint64_t SEGMENT_SIZE = 0x10000;
// Text gathered before it goes to the sink.
constexpr std::size_t TEXT_BUFFER_SIZE = std::size_t{64} * 1024;

}  // namespace

class IntelHexWriter::Impl {
 public:
  Impl(ImageSink& text, std::uint32_t address, std::size_t record_size)
      : text_(text), next_address_(address), record_size_(record_size) {
    // pending_ holds 32 bytes, so no larger record size can be taken.
    if (record_size != 16 && record_size != 32) {
      throw std::invalid_argument("Intel HEX records hold 16 or 32 data bytes, not " +
                                  std::to_string(record_size));
    }
    buffer_.reserve(TEXT_BUFFER_SIZE + INTEL_HEX_MAX_LINE + 1);
  }

  void write(std::span<const std::uint8_t> bytes) {
    // Pending bytes count toward the address. The whole write is refused before any byte is taken,
    // and the limit is written as a subtraction to avoid overflow.
    if (bytes.size() > INTEL_HEX_ADDRESS_LIMIT - (next_address_ + pending_size_)) {
      throw std::out_of_range("Intel HEX cannot hold data past the 4 GiB address space: " +
                              std::to_string(bytes.size()) + " bytes from " +
                              hex_number(next_address_ + pending_size_));
    }
    while (!bytes.empty()) {
      const std::size_t taken = std::min(bytes.size(), record_room() - pending_size_);
      std::memcpy(pending_ + pending_size_, bytes.data(), taken);
      pending_size_ += taken;
      bytes = bytes.subspan(taken);
      // Records are written only when full; a partial one waits for more bytes or for flush.
      if (pending_size_ == record_room()) write_data_record();
    }
  }

  void flush() {
    if (pending_size_ > 0) write_data_record();
    write_record(END_OF_FILE, 0, {});
    push_text();
    text_.flush();
  }

 private:
  // Bytes the next data record may hold: a full record, or up to the next
  // 64 KiB boundary.
  std::size_t record_room() const {
    // At 0x1FFF8 with 16-byte records only 8 bytes fit, so the next record starts at 0x20000. This
    // keeps each record's 16-bit offset from wrapping.
    const std::uint64_t to_boundary = SEGMENT_SIZE - next_address_ % SEGMENT_SIZE;
    return static_cast<std::size_t>(std::min<std::uint64_t>(record_size_, to_boundary));
  }

  void write_data_record() {
    const auto upper = static_cast<std::uint32_t>(next_address_ >> 16);
    // upper_ starts empty, so the first data record always gets an extended linear address record,
    // even for upper bits of 0.
    if (upper_ != upper) {
      const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8),
                                     static_cast<std::uint8_t>(upper)};
      write_record(EXTENDED_LINEAR_ADDRESS, 0, value);
      upper_ = upper;
    }
    write_record(DATA, static_cast<std::uint32_t>(next_address_ & 0xFFFF),
                 {pending_, pending_size_});
    next_address_ += pending_size_;
    pending_size_ = 0;
  }

  void write_record(std::uint8_t type, std::uint32_t offset, std::span<const std::uint8_t> data) {
    const auto count = static_cast<std::uint8_t>(data.size());
    const auto high = static_cast<std::uint8_t>(offset >> 8);
    const auto low = static_cast<std::uint8_t>(offset);
    unsigned sum = count + high + low + type;
    buffer_ += ':';
    append_hex_byte(buffer_, count, HexCase::upper);
    append_hex_byte(buffer_, high, HexCase::upper);
    append_hex_byte(buffer_, low, HexCase::upper);
    append_hex_byte(buffer_, type, HexCase::upper);
    for (const std::uint8_t byte : data) {
      append_hex_byte(buffer_, byte, HexCase::upper);
      sum += byte;
    }
    // This is the same two's-complement checksum that the reader checks.
    append_hex_byte(buffer_, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)), HexCase::upper);
    buffer_ += '\n';
    // The buffer is reserved for the threshold plus one line, so the record that crosses the
    // threshold never reallocates it.
    if (buffer_.size() >= TEXT_BUFFER_SIZE) push_text();
  }

  void push_text() {
    text_.write({reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()});
    buffer_.clear();
  }

  ImageSink& text_;
  // 64 bits, because it can reach exactly 4 GiB after the last byte.
  std::uint64_t next_address_;  // of the first pending byte
  std::size_t record_size_;
  std::optional<std::uint32_t> upper_;  // the upper 16 bits of the last record's address
  std::uint8_t pending_[32]{};
  std::size_t pending_size_ = 0;
  std::string buffer_;
};

IntelHexWriter::IntelHexWriter(ImageSink& text, std::uint32_t address, std::size_t record_size)
    : impl_(std::make_unique<Impl>(text, address, record_size)) {}

IntelHexWriter::~IntelHexWriter() = default;

void IntelHexWriter::write(std::span<const std::uint8_t> bytes) {
  impl_->write(bytes);
}

void IntelHexWriter::flush() {
  impl_->flush();
}

}  // namespace kelp
