// fuzz_intel_hex: arbitrary text through the Intel HEX reader. It refuses
// with an IntelHexError or gives whole pages; the same text read in small
// pieces gives the same outcome; and what it accepts, written out again as
// Intel HEX, reads back to the same partition.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kelp/format.hpp"
#include "kelp/image_sink.hpp"
#include "kelp/intel_hex.hpp"
#include "properties.hpp"

namespace kelp::fuzz {

namespace {

// A partition larger than this is not followed through (a few records can
// span the whole address space); the reader's memory does not depend on it.
constexpr std::uint64_t KEPT_SIZE = std::uint64_t{1} << 20;

struct TooLarge {};

class CappedSink : public ImageSink {
 public:
  explicit CappedSink(std::vector<std::uint8_t>& out) : out_(out) {}
  void write(std::span<const std::uint8_t> bytes) override {
    if (out_.size() + bytes.size() > KEPT_SIZE) throw TooLarge{};
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

struct Outcome {
  bool too_large = false;
  std::optional<IntelHexPartition> partition;
  std::vector<std::uint8_t> bytes;
  std::string error;  // message, line and column of a refusal

  bool operator==(const Outcome& other) const {
    const bool same_place = partition.has_value() == other.partition.has_value() &&
                            (!partition || (partition->address == other.partition->address &&
                                            partition->size == other.partition->size));
    return too_large == other.too_large && same_place && bytes == other.bytes &&
           error == other.error;
  }
};

// Reads `text` in pieces of `piece` bytes.
Outcome read_hex(std::span<const std::uint8_t> text, const IntelHexReadOptions& options,
                 std::size_t piece) {
  Outcome outcome;
  try {
    IntelHexReader reader(options);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      reader.read(text.subspan(at, std::min(piece, text.size() - at)));
    }
    CappedSink sink(outcome.bytes);
    outcome.partition = reader.finish(sink);
  } catch (const IntelHexError& error) {
    outcome.error = error.message() + " @" + std::to_string(error.place().line.value_or(0)) + ":" +
                    std::to_string(error.place().column.value_or(0));
    if (!outcome.bytes.empty()) property_failed("a refused text wrote bytes: " + outcome.error);
    if (outcome.error.starts_with(" @")) property_failed("a refusal without a message");
  } catch (const TooLarge&) {
    outcome.too_large = true;
    outcome.bytes.clear();
  }
  return outcome;
}

void expect_written_again(const Outcome& outcome, std::size_t record_size) {
  const IntelHexPartition& partition = *outcome.partition;
  std::vector<std::uint8_t> text;
  MemorySink text_sink(text);
  IntelHexWriter writer(text_sink, partition.address, record_size);
  writer.write(outcome.bytes);
  writer.flush();
  const Outcome again = read_hex(text, {partition.address, partition.size}, text.size());
  if (!(again == outcome)) {
    property_failed("written again with " + std::to_string(record_size) +
                    "-byte records, the partition reads back differently: " + again.error);
  }
}

void check(std::span<const std::uint8_t> input, const IntelHexReadOptions& options) {
  const Outcome whole = read_hex(input, options, std::max<std::size_t>(input.size(), 1));
  if (!(read_hex(input, options, 7) == whole)) {
    property_failed("read in pieces, the text gives another outcome: " + whole.error);
  }
  if (!whole.partition) return;
  const IntelHexPartition& partition = *whole.partition;
  if (partition.size == 0 || partition.size % PAGE_SIZE != 0 ||
      whole.bytes.size() != partition.size) {
    property_failed("accepted a partition of " + std::to_string(partition.size) + " bytes with " +
                    std::to_string(whole.bytes.size()) + " written");
  }
  if (partition.address + partition.size > INTEL_HEX_ADDRESS_LIMIT) {
    property_failed("accepted a partition past the address space");
  }
  if (options.address && partition.address != *options.address) {
    property_failed("the partition moved from the given address");
  }
  if (options.size && partition.size != *options.size) {
    property_failed("the partition's size is not the given one");
  }
  expect_written_again(whole, 16);
  expect_written_again(whole, 32);
}

}  // namespace

void run_intel_hex(std::span<const std::uint8_t> input) {
  check(input, {});
  // A fixed size, and a fixed place: data outside them is refused.
  check(input, {std::nullopt, 2 * PAGE_SIZE});
  check(input, {0x10000, std::nullopt});
}

}  // namespace kelp::fuzz
