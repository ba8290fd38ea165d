// kelp_partition_tool build end to end: the generator's image again from
// its content document, and the refusals as a person sees them.
#include <gtest/gtest.h>

#include "run_tool.hpp"
#include "test_keys.hpp"

namespace kelp::test {
namespace {

// SetUp writes the rows and keys every test starts from. encrypt and generate go through run_tool,
// while export and build go through tool().
class BuildCommand : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("rows.csv", DEVICE_ROWS);
    dir.write("keys.bin", patterned_keys_file(3, 1));
  }

  RunResult tool(const std::vector<std::string>& args) const {
    return run_reader_tool(args, dir.path());
  }

  ScratchDir dir;
};

TEST_F(BuildCommand, GivesTheGeneratorsImageFromItsContentDocument) {
  // For each format version the round trip is encrypt, export to JSON, then build. The rebuilt
  // image must equal the first byte for byte. 0x5000 is the 20480 bytes in the message.
  for (const char* version : {"1", "2"}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(run_tool({"encrypt", "rows.csv", "enc.bin", "0x5000", "--version", version,
                        "--inputkey", "keys.bin"},
                       dir.path())
                  .status,
              0);
    ASSERT_EQ(
        tool({"export", "enc.bin", "--key", "keys.bin", "--format", "json", "-o", "c.json"}).status,
        0);
    // The version comes from the document.
    const RunResult build =
        tool({"build", "c.json", "0x5000", "-o", "again.bin", "--inputkey", "keys.bin"});
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.out, std::string("Wrote `again.bin`: 20480 bytes, format version ") + version +
                             ", encrypted\n");
    EXPECT_EQ(build.err, "");
    EXPECT_TRUE(dir.read("again.bin") == dir.read("enc.bin"));
  }
  // --version overrides the document's.
  ASSERT_EQ(
      run_tool({"generate", "rows.csv", "v1.bin", "0x5000", "--version", "1"}, dir.path()).status,
      0);
  // c.json is the version 2 document left by the loop. Built with --version 1 and no key, it must
  // equal the generator's plain version 1 image.
  ASSERT_EQ(tool({"build", "c.json", "0x5000", "-o", "other.bin", "--version", "1"}).status, 0);
  EXPECT_TRUE(dir.read("other.bin") == dir.read("v1.bin"));
}

// One refusal: the document written as c.json, the arguments, the expected status and the whole
// error stream.
struct BuildRefusal {
  std::string document;
  std::vector<std::string> args;
  int status;
  std::string err;
};

TEST_F(BuildCommand, RefusalsLeaveEveryFileAsItWas) {
  const std::string head = R"({"schema":"kelp-partition-content","namespaces":)";
  dir.write("keep.bin", "earlier image");
  dir.write("short_keys.bin", "0123456789");
  const std::vector<std::string> plain{"build", "c.json", "0x3000", "-o", "keep.bin"};
  // keep.bin already exists and must come through each refusal unchanged. 256 exceeds u8. 12000
  // Base64 characters decode to 9000 bytes, which do not fit in the 0x3000 partition. The JSON is
  // cut off. 0x3001 is not a multiple of 4096. The keys file is too short. The last two outputs
  // are inputs, which gives status 2 rather than 1.
  const BuildRefusal cases[] = {
      {head + R"([{"name":"ns","keys":[{"key":"k","type":"u8","value":256}]}]})", plain, 1,
       "kelp_partition_tool: error: content document `c.json` at namespaces[0].keys[0].value: "
       "value `256` of key `k` "
       "is out of range for u8 (0..255)\n"},
      {head + R"([{"name":"ns","keys":[{"key":"k","type":"blob","value_base64":")" +
           std::string(12000, 'A') + R"("}]}]})",
       plain, 1,
       "kelp_partition_tool: error: content document `c.json` at "
       "namespaces[0].keys[0].value_base64: no room left in "
       "the partition\n"},
      {"{\"schema\"", plain, 1,
       "kelp_partition_tool: error: content document `c.json`: not JSON: parse error at line 1, "
       "column 10: syntax "
       "error while parsing object separator - unexpected end of input; expected ':'\n"},
      {head + "[]}",
       {"build", "c.json", "0x3001", "-o", "keep.bin"},
       1,
       "kelp_partition_tool: error: Size of partition must be multiple of 4096\n"},
      {head + "[]}",
       {"build", "c.json", "0x3000", "-o", "keep.bin", "--inputkey", "short_keys.bin"},
       1,
       "kelp_partition_tool: error: keys file `short_keys.bin` holds 10 bytes; a key needs 64.\n"},
      {head + "[]}",
       {"build", "c.json", "0x3000", "-o", "./c.json"},
       2,
       "kelp_partition_tool: error: image file `./c.json` is the content document `c.json`; "
       "refusing to overwrite it\n"},
      {head + "[]}",
       {"build", "c.json", "0x3000", "-o", "keys.bin", "--inputkey", "keys.bin"},
       2,
       "kelp_partition_tool: error: image file `keys.bin` is the keys file `keys.bin`; refusing to "
       "overwrite it\n"},
  };
  for (const BuildRefusal& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // c.json is rewritten for every case, since each case brings its own document.
    dir.write("c.json", c.document);
    expect_tool_refusal(dir, c.args, c.status, c.err);
  }
}

}  // namespace
}  // namespace kelp::test
