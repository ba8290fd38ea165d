// The factory example of examples/factory, run as the README shows it: a
// batch of the example, then every image verified and exported with
// kelp_partition_tool, and its values compared with the device's line.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "run_tool.hpp"

namespace kelp::test {
namespace {

// KELP_SOURCE_DIR is given at build time, so the example is read in place from the source tree.
const std::string EXAMPLE = std::string(KELP_SOURCE_DIR) + "/examples/factory";

// The devices of the example's values table, each as column name -> field.
std::vector<std::map<std::string, std::string>> example_devices() {
  // A plain split on commas, with no quoting. Blank lines and lines starting with '#' are skipped,
  // and the first line left is the header.
  std::ifstream in(EXAMPLE + "/devices.csv");
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> devices;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    // getline drops a trailing empty field: "a,b," gives {"a","b"}.
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    if (header.empty()) {
      header = fields;
      continue;
    }
    std::map<std::string, std::string> device;
    // fields.at throws if a row has fewer fields than the header.
    for (std::size_t c = 0; c < header.size(); ++c) device[header[c]] = fields.at(c);
    devices.push_back(device);
  }
  return devices;
}

// Reads the whole file as raw bytes; a missing file yields an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Lowercase, high nibble first: byte 0xA5 gives "a5". The cast to unsigned char keeps bytes above
// 0x7F from shifting as negative values.
std::string hex_of(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += DIGITS[static_cast<unsigned char>(c) >> 4];
    hex += DIGITS[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// EVP_DecodeBlock returns -1 on bad input. It writes 3 bytes for every 4 characters, padding
// included, so "AQ==" yields 01 00 00, and resizing to the exported size 1 leaves "01". A buffer
// of text.size() bytes is always enough.
std::string hex_of_base64(const std::string& text, std::size_t size) {
  std::string bytes(text.size(), '\0');
  EXPECT_GE(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size())),
            0);
  bytes.resize(size);
  return hex_of(bytes);
}

// The exported value of `ns`:`key`: integers and strings as text, blobs as hex.
std::string exported(const nlohmann::json& content, const std::string& ns, const std::string& key) {
  // The first matching key is used. Integers are dumped as JSON text, so 20 becomes "20", matching
  // the table's text. "(absent)" makes a missing key show in the failure message.
  for (const auto& space : content["namespaces"]) {
    if (space["name"] != ns) continue;
    for (const auto& item : space["keys"]) {
      if (item["key"] != key) continue;
      if (item["type"] == "blob") return hex_of_base64(item["value_base64"], item["size"]);
      if (item["type"] == "string") return item["value"];
      return item["value"].dump();
    }
  }
  return "(absent)";
}

// The parameter is true when the batch runs with --keygen, so every verify and export then needs
// the device's own keys file.
class FactoryExample : public ::testing::TestWithParam<bool> {};

TEST_P(FactoryExample, EveryImageVerifiesAndExportsItsDevicesValues) {
  const bool keygen = GetParam();
  ScratchDir dir;
  std::vector<std::string> args = {"batch",
                                   EXAMPLE + "/template.csv",
                                   EXAMPLE + "/devices.csv",
                                   "0x6000",
                                   "--id-column",
                                   "serial",
                                   "--outdir",
                                   "out"};
  if (keygen) args.emplace_back("--keygen");
  const RunResult run = run_reader_tool(args, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const auto devices = example_devices();
  // The example's values table holds four devices.
  ASSERT_EQ(devices.size(), 4u);
  for (const auto& device : devices) {
    const std::string serial = device.at("serial");
    SCOPED_TRACE(serial);
    std::vector<std::string> key;
    if (keygen) key = {"--key", "out/keys/" + serial + ".bin"};
    std::vector<std::string> verify = {"verify", "out/" + serial + ".bin"};
    verify.insert(verify.end(), key.begin(), key.end());
    const RunResult verified = run_reader_tool(verify, dir.path());
    EXPECT_EQ(verified.status, 0);
    // verify must report a clean image, not merely exit with status 0.
    EXPECT_EQ(verified.out, "0 violations, 0 notes\n");

    std::vector<std::string> export_args = {"export", "out/" + serial + ".bin", "--format", "json"};
    export_args.insert(export_args.end(), key.begin(), key.end());
    const RunResult exported_run = run_reader_tool(export_args, dir.path());
    ASSERT_EQ(exported_run.status, 0) << exported_run.err;
    const auto content = nlohmann::json::parse(exported_run.out);
    EXPECT_EQ(exported(content, "device", "serial"), serial);
    // Columns named "ns:key" fill that namespace's key. `tx_power` is checked against wifi's
    // tx_power.
    EXPECT_EQ(exported(content, "wifi", "mac"), device.at("wifi:mac"));
    EXPECT_EQ(exported(content, "bt", "mac"), device.at("bt:mac"));
    EXPECT_EQ(exported(content, "wifi", "tx_power"), device.at("tx_power"));
    // The certificate column holds a path relative to the example directory. The blob is compared
    // as hex with that file's bytes.
    EXPECT_EQ(exported(content, "security", "certificate"),
              hex_of(file_text(EXAMPLE + "/" + device.at("certificate"))));
    // What the table does not give comes from the template.
    EXPECT_EQ(exported(content, "device", "model"), "KS-100");
  }
}

// ::testing::Bool() runs the test with false and then true.
INSTANTIATE_TEST_SUITE_P(PlainAndKeyPerDevice, FactoryExample, ::testing::Bool());

}  // namespace
}  // namespace kelp::test
