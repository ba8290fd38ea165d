// kelp_partition_tool convert end to end: Intel HEX as srec_cat writes and
// reads it, both ways, and the refusals as a person sees them.
#include <gtest/gtest.h>

#include "run_tool.hpp"
#include "srecord.hpp"

namespace kelp::test {
namespace {

// One namespace and three data rows; SetUp builds img.bin from them at 0x6000, which is 24576
// bytes.
constexpr const char* ROWS =
    "key,type,encoding,value\n"
    "device,namespace,,\n"
    "serial,data,string,KS100-000101\n"
    "mac,data,hex2bin,02a0b1000101\n"
    "tx_power,data,i8,-2\n";

class ConvertCommand : public testing::Test {
 protected:
  // Each test starts with srec_cat present and a fresh directory holding rows.csv and img.bin; a
  // failure here stops the test before any conversion runs.
  void SetUp() override {
    ASSERT_NE(srec_cat_path(), "") << "srec_cat missing: run scripts/setup.sh";
    dir.write("rows.csv", ROWS);
    ASSERT_EQ(run_tool({"generate", "rows.csv", "img.bin", "0x6000"}, dir.path()).status, 0);
  }

  // Returns a file's bytes as a string, so a HEX file can be compared with srec_cat's text.
  std::string text(const std::string& name) const {
    const Bytes bytes = dir.read(name);
    return {bytes.begin(), bytes.end()};
  }

  ScratchDir dir;
};

// address is the number given to the srec helpers, address_text is the same value for the command
// line, and record_size is the HEX data bytes per record.
struct Placement {
  std::uint32_t address;
  const char* address_text;
  std::size_t record_size;
};

TEST_F(ConvertCommand, AgreesWithSrecCatBothWays) {
  // Below 64 KiB, across 64 KiB, above 16 MiB.
  const Placement placements[] = {
      {0, "0", 32}, {0x9000, "0x9000", 16}, {0x1D000, "0x1D000", 32}, {0x1200000, "0x1200000", 16}};
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.address_text);
    std::vector<std::string> args{"convert", "img.bin",   "img.hex",     "--to",
                                  "ihex",    "--address", p.address_text};
    // The 32-byte placements pass no --record-size, so the tool's default output must match
    // srec_cat's 32-byte records.
    if (p.record_size == 16) args.insert(args.end(), {"--record-size", "16"});
    const RunResult to_hex = run_reader_tool(args, dir.path());
    ASSERT_EQ(to_hex.status, 0) << to_hex.err;
    EXPECT_EQ(to_hex.err, "");
    EXPECT_EQ(text("img.hex"), srec_hex_of(dir, "img.bin", p.address, p.record_size));

    // srec_cat's HEX back to the image, with and without the address.
    for (const bool with_address : {true, false}) {
      // Without --address the result must still equal img.bin, so the start has to come from the
      // HEX file's own address records.
      std::vector<std::string> back{"convert", "srec.hex", "back.bin", "--to", "bin"};
      if (with_address) back.insert(back.end(), {"--address", p.address_text});
      const RunResult to_bin = run_reader_tool(back, dir.path());
      ASSERT_EQ(to_bin.status, 0) << to_bin.err;
      EXPECT_TRUE(dir.read("back.bin") == dir.read("img.bin"));
    }
  }
  // The reported end is the address plus the image size minus one: 0x9000 + 0x6000 - 1 = 0xEFFF.
  EXPECT_EQ(
      run_reader_tool({"convert", "img.bin", "img.hex", "--to", "ihex", "--address", "0x9000"},
                      dir.path())
          .out,
      "Wrote `img.hex`: the partition at 0x9000..0xEFFF (24576 bytes)\n");
}

TEST_F(ConvertCommand, FillsWhatTheHexLeavesOutUpToTheGivenSize) {
  // The data covers only part of the range; --size 0x3000 from 0x10000 gives 0x10000..0x12FFF, and
  // the bytes the HEX leaves out must match what srec_binary_of fills in.
  dir.write("two.hex", ":020000040001F9\n:041000001122334442\n:00000001FF\n");
  const RunResult run = run_reader_tool(
      {"convert", "two.hex", "two.bin", "--to", "bin", "--address", "0x10000", "--size", "0x3000"},
      dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Wrote `two.bin`: the partition at 0x10000..0x12FFF (12288 bytes)\n");
  EXPECT_TRUE(dir.read("two.bin") == srec_binary_of(dir, "two.hex", 0x10000, 0x3000));
}

struct ConvertRefusal {
  std::vector<std::string> args;
  int status;
  std::string err;
};

TEST_F(ConvertCommand, RefusalsLeaveEveryFileAsItWas) {
  // keep.bin holds text that every refusal must leave untouched. odd.bin is 5000 bytes, which is
  // not a whole number of 4096-byte pages.
  dir.write("bad.hex", ":020000040000FA\n:0100000011EF\n:00000001FF\n");
  dir.write("cut.hex", ":020000040000FA\n:0100000011EE\n");
  dir.write("short.hex", ":0100000011EE\n:00000001FF\n");
  dir.write("odd.bin", std::string(5000, '\xff'));
  dir.write("keep.bin", "earlier image");
  // Option errors (bad --address, --size, --size with ihex, output equal to input) give status 2;
  // faults in the input's content give status 1. 0xFFFFF000 plus 24576 bytes passes 2^32, so that
  // placement is refused.
  const ConvertRefusal cases[] = {
      {{"convert", "bad.hex", "keep.bin", "--to", "bin"},
       1,
       "kelp_partition_tool: error: Intel HEX file `bad.hex` line 2, column 12: checksum 0xEF "
       "where the record's bytes "
       "give 0xEE\n"},
      {{"convert", "cut.hex", "keep.bin", "--to", "bin"},
       1,
       "kelp_partition_tool: error: Intel HEX file `cut.hex`: no end-of-file record: the text is "
       "cut short\n"},
      {{"convert", "short.hex", "keep.bin", "--to", "bin"},
       1,
       "kelp_partition_tool: error: Intel HEX file `short.hex`: the data ends 0x1 bytes past 0x0, "
       "not a whole number "
       "of 4096-byte pages; give the partition size\n"},
      {{"convert", "bad.hex", "keep.bin", "--to", "bin", "--address", "0x100000000"},
       2,
       "kelp_partition_tool: error: --address 0x100000000 lies beyond the 4 GiB address space of "
       "Intel HEX\n"},
      {{"convert", "bad.hex", "keep.bin", "--to", "bin", "--size", "5000"},
       2,
       "kelp_partition_tool: error: --size 5000 is not a whole number of 4096-byte pages\n"},
      {{"convert", "img.bin", "keep.bin", "--to", "ihex", "--address", "9k"},
       2,
       "kelp_partition_tool: error: --address `9k` is not a number (decimal, or hexadecimal after "
       "0x)\n"},
      {{"convert", "img.bin", "keep.bin", "--to", "ihex", "--size", "0x6000"},
       2,
       "kelp_partition_tool: error: --size goes with --to bin: an image's size is its own\n"},
      {{"convert", "odd.bin", "keep.bin", "--to", "ihex"},
       1,
       "kelp_partition_tool: error: image `odd.bin` is 5000 bytes, not a whole number of 4096-byte "
       "pages\n"},
      {{"convert", "img.bin", "keep.bin", "--to", "ihex", "--address", "0xFFFFF000"},
       1,
       "kelp_partition_tool: error: image `img.bin` (24576 bytes) at 0xFFFFF000 reaches past the 4 "
       "GiB address space "
       "of Intel HEX\n"},
      {{"convert", "img.bin", "./img.bin", "--to", "ihex"},
       2,
       "kelp_partition_tool: error: Intel HEX file `./img.bin` is the image `img.bin`; refusing to "
       "overwrite it\n"},
      {{"convert", "bad.hex", "bad.hex", "--to", "bin"},
       2,
       "kelp_partition_tool: error: image file `bad.hex` is the Intel HEX file `bad.hex`; refusing "
       "to overwrite it\n"},
  };
  // Each case goes through expect_tool_refusal with the status and error text the person sees.
  for (const ConvertRefusal& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_tool_refusal(dir, c.args, c.status, c.err);
  }
}

}  // namespace
}  // namespace kelp::test
