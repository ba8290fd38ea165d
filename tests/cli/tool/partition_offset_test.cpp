// Reading commands on a partition inside a whole-flash read-out: --offset and
// --length read the same as the partition alone, the offsets in the file are
// added, and a window that is no partition of the file is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "run_tool.hpp"
#include "test_keys.hpp"

namespace kelp::test {
namespace {

constexpr const char* CSV =
    "key,type,encoding,value\n"
    "cfg,namespace,,\n"
    "a,data,u16,4660\n"
    "s,data,string,hello\n"
    "b,data,hex2bin,0a0b0c\n";

// Above 64 KiB, so that no offset in the file fits where one in the image would.
constexpr std::uint64_t FLASH_OFFSET = 0x11000;
constexpr const char* OFFSET = "0x11000";
constexpr const char* LENGTH = "0x3000";

// Bytes no partition holds: what lies around one in a read-out.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// The offsets a windowed read adds, taken out again.
std::string without_file_offsets(const std::string& text) {
  static const std::regex added(
      R"(,"partition_offset":\d+|,"file_offset":\d+| \(file 0x[0-9a-f]+\)|, at file offset 0x[0-9a-f]+|, file offset 0x[0-9a-f]+| \(file offset 0x[0-9a-f]+\))");
  return std::regex_replace(text, added, "");
}

// small.bin, encrypted.bin (under keys.bin) and damaged.bin (a value byte
// changed), each alone and inside a read-out of flash (<name>_flash.bin):
// random bytes before, 0xFF and random bytes after.
class PartitionOffsetTest : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("small.csv", CSV);
    ASSERT_EQ(run_tool({"generate", "small.csv", "small.bin", LENGTH}, dir.path()).status, 0);
    dir.write("keys.bin", patterned_keys_file(7, 3));
    ASSERT_EQ(run_tool({"encrypt", "small.csv", "encrypted.bin", LENGTH, "--inputkey", "keys.bin"},
                       dir.path())
                  .status,
              0);
    std::string damaged = text_of(dir.read("small.bin"));
    damaged[0x60 + 24] ^= 0x01;  // the value of `a` (entry 1): its entry CRC fails
    dir.write("damaged.bin", damaged);
    for (const char* name : {"small", "encrypted", "damaged"}) {
      const std::string image = text_of(dir.read(std::string(name) + ".bin"));
      dir.write(std::string(name) + "_flash.bin",
                noise(FLASH_OFFSET, 1) + image + std::string(0x2000, '\xFF') + noise(0x1000, 2));
    }
    // What --offset 0x12000 without --length reads: the image's last two
    // pages, then the 0xFF and the random bytes.
    const std::string flash = text_of(dir.read("small_flash.bin"));
    dir.write("rest_flash.bin", flash);
    dir.write("rest.bin", flash.substr(0x12000));
  }

  RunResult tool(const std::vector<std::string>& args) { return run_reader_tool(args, dir.path()); }

  ScratchDir dir;
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Each reading command on the read-out gives what it gives on the partition
// alone, the encrypted one decrypted with the partition's own offsets: the
// same status, output and warnings, but for the offsets in the file and the
// names of the files.
TEST_F(PartitionOffsetTest, EveryReadingCommandReadsThePartitionAsTheImageAlone) {
  struct Case {
    std::vector<std::string> alone;
    std::vector<std::string> in_flash;
  };
  const std::vector<std::string> window = {"--offset", OFFSET, "--length", LENGTH};
  const std::vector<std::string> key = {"--key", "keys.bin"};
  std::vector<Case> cases;
  for (const char* name : {"small", "encrypted", "damaged"}) {
    const std::string image = std::string(name) + ".bin";
    const std::string flash = std::string(name) + "_flash.bin";
    const auto keyed = name == std::string("encrypted") ? key : std::vector<std::string>{};
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"dump"},
                                               {"dump", "--format", "json"},
                                               {"verify"},
                                               {"verify", "--format", "json"},
                                               {"export", "--format", "json"}}) {
      cases.push_back({with(with({command[0], image}, keyed), {command.begin() + 1, command.end()}),
                       with(with(with({command[0], flash}, keyed), window),
                            {command.begin() + 1, command.end()})});
    }
  }
  // --length defaults to the rest of the file.
  cases.push_back({{"dump", "rest.bin"}, {"dump", "rest_flash.bin", "--offset", "0x12000"}});
  // diff: one window for both, or each image its own.
  cases.push_back({{"diff", "small.bin", "damaged.bin"},
                   with({"diff", "small_flash.bin", "damaged_flash.bin"}, window)});
  cases.push_back({{"diff", "small.bin", "encrypted.bin", "--key-b", "keys.bin"},
                   {"diff", "small.bin", "encrypted_flash.bin", "--key-b", "keys.bin", "--offset-b",
                    OFFSET, "--length-b", LENGTH}});
  cases.push_back({{"diff", "damaged.bin", "small.bin", "--format", "json"},
                   {"diff", "damaged_flash.bin", "small.bin", "--format", "json", "--offset-a",
                    OFFSET, "--length-a", LENGTH}});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in_flash));
    const RunResult alone = tool(c.alone);
    const RunResult in_flash = tool(c.in_flash);
    EXPECT_EQ(in_flash.status, alone.status);
    EXPECT_EQ(without_file_offsets(in_flash.out), alone.out);
    EXPECT_EQ(
        std::regex_replace(without_file_offsets(in_flash.err), std::regex("_flash\\.bin"), ".bin"),
        alone.err);
  }
}

// The offsets in the file as a person reads them: beside every offset in the
// JSON documents, after each place in text, and in the documents' heads.
TEST_F(PartitionOffsetTest, FindingsAndDocumentsGiveOffsetsInTheFile) {
  const RunResult verify =
      tool({"verify", "damaged_flash.bin", "--offset", OFFSET, "--length", LENGTH});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.out.find("violation: page 0 entry 1 (key `a`, file offset 0x11060): "),
            std::string::npos)
      << verify.out;

  const RunResult json = tool(
      {"verify", "damaged_flash.bin", "--offset", OFFSET, "--length", LENGTH, "--format", "json"});
  EXPECT_NE(json.out.find(R"("format_version":2,"partition_offset":69632,"violations":)"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("page":0,"entry":1,"offset":96,"file_offset":69728,"key":"a",)"),
            std::string::npos)
      << json.out;

  const RunResult dump = tool({"dump", "small_flash.bin", "--offset", OFFSET, "--format", "json"});
  EXPECT_NE(dump.out.find(R"({"page":1,"offset":4096,"file_offset":73728,"blank":false,)"),
            std::string::npos);
  EXPECT_NE(dump.out.find(R"({"entry":1,"offset":96,"file_offset":69728,"state":"written",)"),
            std::string::npos);
  const RunResult text = tool({"dump", "small_flash.bin", "--offset", OFFSET, "--length", LENGTH});
  EXPECT_EQ(text.out.substr(0, text.out.find('\n', text.out.find('\n') + 1)),
            "image: 12288 bytes, 3 pages, format version 2, at file offset 0x11000\n"
            "page 0 at 0x0 (file 0x11000): FULL (0xfffffffc), sequence 0, version 2, header CRC "
            "good");

  // A partition at the start of a read-out: offsets in the file are the
  // image's, so text adds nothing, and JSON says so all the same.
  const RunResult at_start = tool({"verify", "damaged.bin", "--length", LENGTH});
  EXPECT_EQ(at_start.out, tool({"verify", "damaged.bin"}).out);
  EXPECT_NE(tool({"export", "small.bin", "--length", LENGTH, "--format", "json"})
                .out.find(R"("partition_offset":0,)"),
            std::string::npos);
}

// A partition beyond 4 GiB in a sparse read-out larger than any image: only
// the partition is read.
TEST_F(PartitionOffsetTest, APartitionFarIntoALargeSparseFileCostsWhatThePartitionCosts) {
  constexpr std::uint64_t FAR = std::uint64_t{5} << 30;
  const std::string image = text_of(dir.read("small.bin"));
  const int fd = ::open((dir / "huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, image.data(), image.size(), static_cast<off_t>(FAR)),
            static_cast<ssize_t>(image.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(FAR + (std::uint64_t{1} << 30))), 0);
  ::close(fd);
  const RunResult alone = tool({"export", "small.bin", "--format", "json"});
  const RunResult far = tool({"export", "huge.bin", "--offset", std::to_string(FAR), "--length",
                              LENGTH, "--format", "json"});
  EXPECT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(without_file_offsets(far.out), alone.out);
}

// Numbers that are no partition of the file, said with the option, the
// text as typed and the file's size; nothing on standard output.
TEST_F(PartitionOffsetTest, AWindowThatIsNoPartitionOfTheFileIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string size = "(94208 bytes)";
  const Case cases[] = {
      {{"dump", "small_flash.bin", "--offset", "0x11001"},
       "kelp_partition_tool: error: --offset 0x11001 is not a multiple of 4096, the page size"},
      {{"verify", "small_flash.bin", "--length", "6000"},
       "kelp_partition_tool: error: --length 6000 is not a multiple of 4096, the page size"},
      {{"export", "small_flash.bin", "--length", "0", "--format", "json"},
       "kelp_partition_tool: error: --length 0 holds no page; a partition is at least 4096 bytes"},
      {{"dump", "small_flash.bin", "--offset", "0x17_000"},
       "kelp_partition_tool: error: --offset 0x17_000 lies at or past the end of "
       "`small_flash.bin` " +
           size},
      {{"dump", "small_flash.bin", "--offset", "0x20000"},
       "kelp_partition_tool: error: --offset 0x20000 lies at or past the end of "
       "`small_flash.bin` " +
           size},
      {{"verify", "small_flash.bin", "--offset", OFFSET, "--length", "0x7000"},
       "kelp_partition_tool: error: --offset 0x11000 with --length 0x7000 reaches past the end of "
       "`small_flash.bin` " +
           size},
      {{"dump", "small_flash.bin", "--length", "0x18000"},
       "kelp_partition_tool: error: --length 0x18000 reaches past the end of `small_flash.bin` " +
           size},
      {{"dump", "small_flash.bin", "--offset", "-4096"},
       "kelp_partition_tool: error: --offset `-4096` is not a number (decimal, or hexadecimal "
       "after 0x)"},
      {{"diff", "small.bin", "small_flash.bin", "--offset-b", "0x30000"},
       "kelp_partition_tool: error: --offset-b 0x30000 lies at or past the end of "
       "`small_flash.bin` " +
           size},
      {{"diff", "small.bin", "small_flash.bin", "--offset", OFFSET},
       "kelp_partition_tool: error: --offset 0x11000 lies at or past the end of `small.bin` (12288 "
       "bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult result = tool(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err + "\n");
  }
}

}  // namespace
}  // namespace kelp::test
