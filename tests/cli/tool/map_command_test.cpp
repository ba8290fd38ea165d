// kelp_partition_tool map end to end: the HTML file it leaves, the data a
// script reads from it, and the refusals as a person sees them. The page in
// a browser is tested by tests/browser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.hpp"
#include "test_keys.hpp"

namespace kelp::test {
namespace {

class MapCommand : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("rows.csv", DEVICE_ROWS);
    dir.write("keys.bin", patterned_keys_file(5, 2));
    ASSERT_EQ(run_tool({"generate", "rows.csv", "plain.bin", "0x3000"}, dir.path()).status, 0);
    ASSERT_EQ(
        run_tool({"encrypt", "rows.csv", "enc.bin", "0x3000", "--inputkey", "keys.bin"}, dir.path())
            .status,
        0);
  }

  RunResult tool(const std::vector<std::string>& args) const {
    return run_reader_tool(args, dir.path());
  }

  // The map's data, as a script reads it from the file.
  nlohmann::json data(const std::string& name) const {
    const std::string html = text(name);
    const std::string open = R"(<script id="kelp-map-data" type="application/json">)";
    const std::size_t begin = html.find(open) + open.size();
    return nlohmann::json::parse(html.substr(begin, html.find("</script>", begin) - begin));
  }

  std::string text(const std::string& name) const {
    const Bytes bytes = dir.read(name);
    return {bytes.begin(), bytes.end()};
  }

  ScratchDir dir;
};

TEST_F(MapCommand, WritesOneSelfContainedFileWhoseDataNamesEveryEntry) {
  const RunResult run = tool({"map", "plain.bin", "-o", "maps/plain.html"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string html = text("maps/plain.html");
  for (const char* outside : {"http:", "https:", " src=", "@import", "url("}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  const nlohmann::json map = data("maps/plain.html");
  ASSERT_EQ(map["pages"].size(), 3u);
  const nlohmann::json& first = map["pages"][0];
  EXPECT_EQ(first["state"], "FULL");
  EXPECT_EQ(first["sequence"], 0);
  EXPECT_EQ(first["used"], 9);
  // boot, the declaration, two copies of serial (header and data entry), the
  // blob's chunk (header and data entry) and its index.
  EXPECT_EQ(first["cells"], "inssssccx" + std::string(117, 'f'));
  EXPECT_EQ(first["items"][0], nlohmann::json({0, 1, "boot", "#0", "U32", "1", ""}));
  EXPECT_EQ(first["items"][3],
            nlohmann::json({4, 2, "serial", "device", "SZ", "\"KS100-000102\"", ""}));
  EXPECT_EQ(first["items"][4][6], first["items"][5][6]);  // the blob's chunk and index
  EXPECT_EQ(map["pages"][2]["sequence"], nullptr);
  EXPECT_EQ(map["summary"], nlohmann::json({{"pages", 3},
                                            {"pages_used", 1},
                                            {"free_entries", 117 + 2 * 126},
                                            {"trailing_bytes", 0},
                                            {"violations", 0},
                                            {"notes", 0}}));
  // The encrypted image with its key is the same map.
  ASSERT_EQ(tool({"map", "enc.bin", "--key", "keys.bin", "-o", "enc.html"}).status, 0);
  EXPECT_EQ(text("enc.html"), html);
}

TEST_F(MapCommand, AViolationIsAFindingAndADamagedCellAndExitsOne) {
  std::string image = text("plain.bin");
  image[64 + 24] ^= 1;  // boot's value: its entry CRC fails
  dir.write("bad.bin", image);
  const RunResult run = tool({"map", "bad.bin", "-o", "bad.html"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const nlohmann::json map = data("bad.html");
  EXPECT_EQ(map["pages"][0]["cells"].get<std::string>().substr(0, 2), "dn");
  ASSERT_EQ(map["findings"].size(), 1u);
  EXPECT_EQ(map["findings"][0][0], "violation");
  EXPECT_EQ(map["findings"][0][1], 0);
  EXPECT_EQ(map["findings"][0][2], 0);
  EXPECT_EQ(map["summary"]["violations"], 1);
}

struct MapRefusal {
  std::vector<std::string> args;
  std::string err;
};

TEST_F(MapCommand, RefusalsLeaveEveryFileAsItWas) {
  dir.write("keep.html", "earlier map");
  const MapRefusal cases[] = {
      {{"map", "plain.bin", "-o", "./plain.bin"},
       "kelp_partition_tool: error: map file `./plain.bin` is the image `plain.bin`; refusing to "
       "overwrite it\n"},
      {{"map", "enc.bin", "--key", "keys.bin", "-o", "keys.bin"},
       "kelp_partition_tool: error: map file `keys.bin` is the keys file `keys.bin`; refusing to "
       "overwrite it\n"},
      {{"map", "missing.bin", "-o", "keep.html"},
       "kelp_partition_tool: error: cannot open image `missing.bin`: No such file or directory\n"},
      {{"map", "plain.bin"},
       "kelp_partition_tool: error: --output is required; run with -h for help\n"},
  };
  for (const MapRefusal& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_tool_refusal(dir, c.args, 2, c.err);
  }
}

}  // namespace
}  // namespace kelp::test
