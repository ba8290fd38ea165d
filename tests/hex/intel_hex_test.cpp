// The Intel HEX writer and reader: agreement with srec_cat both ways, and
// every refusal at its line and column.
#include "kelp/intel_hex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "srecord.hpp"

namespace kelp::test {
namespace {

// Feeds the writer 1000-byte pieces, so its records cannot just follow the write calls.
std::string hex_of(const Bytes& bytes, std::uint32_t address, std::size_t record_size = 32) {
  Bytes text;
  MemorySink sink(text);
  IntelHexWriter writer(sink, address, record_size);
  // Pieces of uneven sizes: records do not follow the writes.
  for (std::size_t at = 0; at < bytes.size(); at += 1000) {
    writer.write(std::span(bytes).subspan(at, std::min<std::size_t>(1000, bytes.size() - at)));
  }
  writer.flush();
  return {text.begin(), text.end()};
}

// Feeds the text in pieces of `piece` bytes, and npos gives one piece since min picks the
// remainder. finish writes the whole image to the sink at the end.
Bytes binary_of(std::string_view text, const IntelHexReadOptions& options = {},
                std::size_t piece = std::string_view::npos) {
  IntelHexReader reader(options);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += piece) {
    reader.read({bytes + at, std::min(piece, text.size() - at)});
  }
  Bytes image;
  MemorySink sink(image);
  reader.finish(sink);
  return image;
}

// A partition's worth of bytes: random, with runs of 0xFF as images have.
Bytes sample(std::size_t size, unsigned seed) {
  // Each 4096-byte page gets a random-length prefix of random bytes, and the rest stays 0xFF.
  // Since used is below 4096, every page ends in 0xFF.
  std::mt19937 random(seed);
  Bytes bytes(size, 0xFF);
  for (std::size_t at = 0; at < size; at += 4096) {
    const std::size_t used = random() % 4096;
    for (std::size_t i = 0; i < used; ++i) bytes[at + i] = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

// A record line from its digits without the checksum.
std::string record(const std::string& digits) {
  // The checksum is the two's complement of the low byte of the byte sum: for "00000001" the sum
  // is 1 and 0x100 − 1 gives FF, which is END.
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    sum += static_cast<unsigned>(std::stoul(digits.substr(i, 2), nullptr, 16));
  }
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return ":" + digits + checksum + "\n";
}

constexpr const char* END = ":00000001FF\n";

struct Placement {
  const char* name;
  std::uint32_t address;
  std::size_t size;
  std::size_t record_size;
};

void PrintTo(const Placement& placement, std::ostream* out) {
  *out << placement.name;
}

// Below and above 64 KiB and 16 MiB, across both boundaries, up to the top
// of the address space (srec_cat loops on a fill that reaches 4 GiB itself).
const Placement PLACEMENTS[] = {
    {"at_0", 0, 0x3000, 32},
    {"below_64k", 0x9000, 0x6000, 16},
    {"across_64k", 0xE000, 0x5000, 32},
    {"above_64k", 0x110000, 0x3000, 16},
    {"across_16m", 0xFFE000, 0x4000, 32},
    {"above_16m", 0x1200000, 0x3000, 16},
    {"near_top_of_4g", 0xFFFFC000, 0x3000, 32},
};

class HexAgreesWithSrecord : public testing::TestWithParam<Placement> {
 protected:
  void SetUp() override {
    // ASSERT in SetUp stops the test before it calls a missing srec_cat.
    ASSERT_NE(srec_cat_path(), "") << "srec_cat missing: run scripts/setup.sh";
  }
};

TEST_P(HexAgreesWithSrecord, WriterGivesSrecCatsTextExactly) {
  const Placement& p = GetParam();
  ScratchDir dir;
  const Bytes image = sample(p.size, p.address);
  dir.write("image.bin", std::string(image.begin(), image.end()));
  EXPECT_EQ(hex_of(image, p.address, p.record_size),
            srec_hex_of(dir, "image.bin", p.address, p.record_size));
}

TEST_P(HexAgreesWithSrecord, ReaderGivesSrecCatsBinary) {
  const Placement& p = GetParam();
  ScratchDir dir;
  const Bytes image = sample(p.size, p.address + 1);
  dir.write("image.bin", std::string(image.begin(), image.end()));
  const std::string text = srec_hex_of(dir, "image.bin", p.address, p.record_size);
  EXPECT_TRUE(binary_of(text, {.address = p.address}) == image);
  // Without an address option, the reader takes the lowest data address as the partition's start.
  EXPECT_TRUE(binary_of(text) == image) << "the lowest address is the partition's start";
  // A sparse text (every other page left out), read with the size given.
  std::string sparse;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Characters 7 and 8 are the record type and characters 3 to 6 the 16-bit address. Address and
    // end records are kept, and data records only on even 4096-byte pages within their 64 KiB
    // segment.
    const bool data = line.substr(7, 2) == "00";
    const std::uint32_t offset = std::stoul(line.substr(3, 4), nullptr, 16);
    if (!data || (offset / 4096) % 2 == 0) sparse += line + "\n";
  }
  dir.write("sparse.hex", sparse);
  // With the size given, the left-out pages are filled the same way srec_cat fills them for that
  // range.
  EXPECT_TRUE(binary_of(sparse, {.address = p.address, .size = p.size}) ==
              srec_binary_of(dir, "sparse.hex", p.address, p.size));
}

INSTANTIATE_TEST_SUITE_P(Placements, HexAgreesWithSrecord, testing::ValuesIn(PLACEMENTS),
                         [](const auto& info) { return std::string(info.param.name); });

std::string repeated(const char* digits, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += digits;
  return text;
}

TEST(IntelHexWriter, SplitsRecordsAtEvery64KiBBoundary) {
  // srec_cat lets a record cross the boundary; ours stop at it, so that
  // readers that wrap within a segment read the same.
  EXPECT_EQ(hex_of(Bytes(40, 0xAB), 0xFFF0),
            record("020000040000") + record("10FFF000" + repeated("AB", 16)) +
                record("020000040001") + record("18000000" + repeated("AB", 24)) + END);
}

TEST(IntelHexWriter, RefusesDataPastTheAddressSpaceAndOtherRecordSizes) {
  Bytes text;
  MemorySink sink(text);
  // 0xFFFFF000 leaves 0x1000 bytes below 4 GiB. After 0x800 bytes, 0x801 more would pass the top
  // by one, but another 0x800 fits exactly.
  IntelHexWriter writer(sink, 0xFFFFF000, 16);
  writer.write(Bytes(0x800, 0));
  EXPECT_THROW(writer.write(Bytes(0x801, 0)), std::out_of_range);
  writer.write(Bytes(0x800, 0));  // the refused write left nothing behind
  writer.flush();
  // The text reads back as 4096 zero bytes, which shows nothing of the refused write reached it.
  EXPECT_TRUE(binary_of({reinterpret_cast<const char*>(text.data()), text.size()}) ==
              Bytes(0x1000, 0));
  // A record size of 64 is refused at construction.
  EXPECT_THROW(IntelHexWriter(sink, 0, 64), std::invalid_argument);
}

TEST(IntelHexReader, FillsGapsAndTheRestOfAGivenSize) {
  // One byte, 2A, at 0x1000 and two bytes at 0x1008; with the start at 0x1000 they land at offsets
  // 0, 8 and 9, and 0xFF fills up to 0x2000.
  std::string text = record("021008000100") + record("011000002A") + END;
  text.insert(text.find('\n'), "\r");  // CR LF ends a line as LF does
  Bytes expected(0x2000, 0xFF);
  expected[0] = 0x2A;
  expected[8] = 0x01;
  expected[9] = 0x00;
  EXPECT_TRUE(binary_of(text, {.address = 0x1000, .size = 0x2000}) == expected);
}

TEST(IntelHexReader, TakesRecordsInAnyOrderLinesAnyhowSplitAndLowerCase) {
  const Bytes image = sample(0x3000, 7);
  const std::string text = hex_of(image, 0x20000, 16);
  // Blocks of lines in reverse order, each with its address record first.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The first line is the extended linear address record and the last is END; the loop adds the
  // data lines in reverse, then blank lines are added around END.
  std::string reversed = lines.front() + "\r\n";  // the extended linear address
  for (std::size_t i = lines.size() - 2; i >= 1; --i) reversed += lines[i] + "\r\n";
  reversed += "\n" + lines.back() + "\n\n";
  std::transform(reversed.begin(), reversed.end(), reversed.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  // Pieces of 1 and 7 bytes split lines and CR LF pairs at many points.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, reversed.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(binary_of(reversed, {}, piece) == image);
  }
}

TEST(IntelHexReader, PlacesSegmentAddressedDataAndIgnoresStartAddresses) {
  // Segment 0x1000: base 0x10000.
  const std::string text = record("020000021000") + record("0400000300001000") +
                           record("02000000CAFE") + record("040000050001000A") + END;
  Bytes expected(0x1000, 0xFF);
  expected[0] = 0xCA;
  expected[1] = 0xFE;
  EXPECT_TRUE(binary_of(text, {.address = 0x10000, .size = 0x1000}) == expected);
}

// A line or column of 0 means the place has none, as for errors found only by finish.
struct Refusal {
  const char* name;
  std::string text;
  IntelHexReadOptions options;
  std::uint64_t line;
  std::size_t column;
  const char* message;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

const std::string GOOD = record("10000000" + repeated("00", 16));  // 16 bytes at 0

// Lengths count the colon. The shortest record is 11 characters, colon plus ten digits, and each
// data byte adds two, so count 2 needs 15. At most 255 bytes give 11 + 510 = 521. The columns
// point at fields: 2 for the count, 4 for the address, 8 for the type and 12 for the checksum or
// the first surplus character. For "0100000011" the sum is 0x12, so the checksum should be 0xEE.
const Refusal REFUSALS[] = {
    {"no_colon", GOOD + " " + GOOD + END, {}, 2, 1, "a record starts with `:`, not ` `"},
    {"bad_digit", GOOD + ":10000G00\n" + END, {}, 2, 7, "`G` is not a hexadecimal digit"},
    {"control_character", GOOD + ":1000\t000\n", {}, 2, 6, "byte 0x09 is not a hexadecimal digit"},
    {"too_short",
     ":0000000\n" + std::string(END),
     {},
     1,
     9,
     "a record has at least 11 characters, this one 8"},
    {"count_too_big",
     ":02000000AA\n" + std::string(END),
     {},
     1,
     12,
     "the record has 11 characters where its byte count, 2, needs 15"},
    {"count_too_small",
     ":0000000000FF\n" + std::string(END),
     {},
     1,
     12,
     "the record has 13 characters where its byte count, 0, needs 11"},
    {"checksum",
     GOOD + ":0100000011EF\n" + END,
     {},
     2,
     12,
     "checksum 0xEF where the record's bytes give 0xEE"},
    {"unknown_type",
     ":00000006FA\n" + std::string(END),
     {},
     1,
     8,
     "record type 0x06 is none of Intel HEX's, 00 to 05"},
    {"end_with_data",
     GOOD + record("01000001AA"),
     {},
     2,
     2,
     "an end-of-file record holds 0 bytes, not 1"},
    {"linear_address_size",
     record("0100000401") + GOOD + END,
     {},
     1,
     2,
     "an extended linear address record holds 2 bytes, not 1"},
    {"start_address_size",
     GOOD + record("0200000500FF") + END,
     {},
     2,
     2,
     "a start linear address record holds 4 bytes, not 2"},
    {"line_too_long",
     GOOD + ":" + std::string(600, '0') + "\n" + END,
     {},
     2,
     522,
     "a record line has at most 521 characters"},
    {"after_end",
     GOOD + END + "\n" + GOOD,
     {},
     4,
     1,
     "a record after the end-of-file record of line 2"},
    {"past_4g",
     record("02000004FFFF") + record("10FFF800" + repeated("00", 16)) + END,
     {},
     2,
     4,
     "the record's data at 0xFFFFFFF8 runs past the 4 GiB address space"},
    {"segment_wrap",
     record("020000021000") + record("10FFF800" + repeated("00", 16)) + END,
     {},
     2,
     4,
     "the record's data wraps around within its 64 KiB segment at 0x10000"},
    {"before_start",
     GOOD + END,
     {.address = 0x1000},
     1,
     4,
     "data at 0x0..0xF lies before the partition's start, 0x1000"},
    {"past_end",
     GOOD + record("10100000" + repeated("00", 16)) + END,
     {.size = 0x1000},
     2,
     4,
     "data at 0x1000..0x100F lies past the partition's end, 0xFFF"},
    {"overlap",
     GOOD + record("0400100000000000") + record("04000E0000000000") + END,
     {},
     3,
     4,
     "data at 0xE..0x11 overlaps that of line 1, 0x0..0xF"},
    {"no_end", GOOD, {}, 0, 0, "no end-of-file record: the text is cut short"},
    {"no_data", std::string(END), {}, 0, 0, "no data record"},
    {"size_unknown",
     record("10000000" + repeated("00", 16)) + END,
     {},
     0,
     0,
     "the data ends 0x10 bytes past 0x0, not a whole number of 4096-byte pages; give the "
     "partition size"},
};

class IntelHexRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(IntelHexRefusal, NamesTheLineAndColumn) {
  const Refusal& refusal = GetParam();
  IntelHexReader reader(refusal.options);
  Bytes image;
  MemorySink sink(image);
  try {
    reader.read({reinterpret_cast<const std::uint8_t*>(refusal.text.data()), refusal.text.size()});
    reader.finish(sink);
    FAIL() << "accepted";
  } catch (const IntelHexError& error) {
    EXPECT_EQ(error.what(), std::string(refusal.message));
    EXPECT_EQ(error.place().line.value_or(0), refusal.line);
    EXPECT_EQ(error.place().column.value_or(0), refusal.column);
  }
  // Checked after the catch: a refused text, even one refused only by finish, writes nothing.
  EXPECT_TRUE(image.empty()) << "nothing reaches the sink before the text is checked";
}

INSTANTIATE_TEST_SUITE_P(Cases, IntelHexRefusal, testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHexReader, HoldsNoMoreDataThanAGivenSizeBeforeRefusing) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += GOOD;  // the same 16 bytes, over and over
  IntelHexReader reader({.size = 0x1000});
  try {
    reader.read({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    FAIL() << "read on past the partition's size";
  } catch (const IntelHexError& error) {
    EXPECT_EQ(error.place().line, 2u);
    EXPECT_EQ(error.what(), std::string("data at 0x0..0xF overlaps that of line 1, 0x0..0xF"));
  }
}

TEST(IntelHexReader, RefusesAPartitionSizeThatIsNoWholeNumberOfPages) {
  // 0x1800 is not a whole number of 4096-byte pages. In the second case 0xFFFFF000 + 0x2000 passes
  // the 4 GiB address space.
  EXPECT_THROW(IntelHexReader({.size = 0x1800}), std::invalid_argument);
  EXPECT_THROW(IntelHexReader({.address = 0xFFFFF000, .size = 0x2000}), std::invalid_argument);
}

}  // namespace
}  // namespace kelp::test
