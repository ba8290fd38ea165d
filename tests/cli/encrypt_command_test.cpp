// End-to-end tests of generate-key and encrypt.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "cli/encrypt_command.hpp"
#include "format/crc32.hpp"
#include "format/little_endian.hpp"
#include "image_bytes.hpp"
#include "kelp/format.hpp"
#include "kelp/keys_file.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::run_tool;
using test::ScratchDir;
using test::text_of;
using test::to_hex;

constexpr const char* ROWS =
    "key,type,encoding,value\n"
    "app,namespace,,\n"
    "count,data,u32,42\n"
    "name,data,string,kelp\n"
    "blob,data,hex2bin,00112233445566778899aabbccddeeff00\n";
constexpr const char* VERSION_LINE =
    "\nCreating KELP binary with version: V2 - Multipage Blob Support Enabled\n";

// A keys file of 4096 bytes whose key is 0x00, 0x01, ... 0x3F.
std::string known_keys_file() {
  // Byte i of the key is set to i, so the key is fixed and every run that uses this file encrypts
  // the same way.
  Bytes bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const EncryptionKey key = EncryptionKey::from_bytes(bytes);
  return text_of(keys_file_bytes(key));
}

// The single file in `dir`, which must hold exactly one.
std::string only_file_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // EXPECT rather than ASSERT, so the helper still returns; an empty directory yields "" and the
  // caller's later checks fail instead of indexing past the end.
  EXPECT_EQ(names.size(), 1u) << dir;
  return names.empty() ? "" : names[0];
}

// A keys file is 4096 bytes: 64 key bytes, then the CRC-32 of those 64 bytes read as a u32 at
// offset 64, then 0xFF from offset 68 to the end (64 + 4 + 4028 = 4096). A failed ASSERT returns
// only from this helper, so the calling test keeps running.
void expect_keys_file_layout(const Bytes& file) {
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_EQ(get_u32(file, 64), crc32(std::span(file).first(64)));
  EXPECT_EQ(to_hex(std::span(file).subspan(68)), to_hex(test::repeat(0xFF, 4028)));
  // The key bytes must differ from the 0xFF fill, so a file that is fill from start to end does
  // not pass.
  EXPECT_NE(to_hex(std::span(file).first(64)), to_hex(test::repeat(0xFF, 64)));
}

TEST(GenerateKey, DefaultNameUnderTheWorkingDirectory) {
  ScratchDir dir;
  // The run is bracketed by two clock readings. If a minute boundary falls during the run, the
  // default name may come from either minute, so both are accepted below.
  const std::time_t before = std::time(nullptr);
  const auto result = run_tool({"generate-key"}, dir.path());
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string name = only_file_in(dir / "keys");
  std::vector<std::string> expected_names;
  for (std::time_t t : {before, after}) {
    std::tm local{};
    localtime_r(&t, &local);
    expected_names.push_back(default_keys_file_name(local));
  }
  EXPECT_TRUE(name == expected_names[0] || name == expected_names[1]) << name;
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(keys-\d\d-\d\d_\d\d-\d\d\.bin)"))) << name;
  EXPECT_EQ(result.out, "\nCreated encryption keys: ===>  " + dir.path() + "/keys/" + name + "\n");
  EXPECT_EQ(result.err, "");
  expect_keys_file_layout(dir.read("keys/" + name));
  // The new keys file is readable and writable by its owner only.
  EXPECT_EQ(dir.mode("keys/" + name), 0600u);
}

TEST(GenerateKey, KeysFilePathForms) {
  struct Case {
    std::vector<std::string> args;
    std::string file;     // relative to the scratch directory
    std::string printed;  // path in the message; "@" stands for the scratch directory
  };
  // With no extension, .bin is added. A relative --keyfile lands under keys/ in the working
  // directory and is printed as an absolute path. With --outdir, the printed path stays relative,
  // and "out" and "out/" give the same file.
  const Case cases[] = {
      {{"--keyfile", "mykeys"}, "keys/mykeys.bin", "@/keys/mykeys.bin"},
      {{"--keyfile", "sub/k.bin"}, "keys/sub/k.bin", "@/keys/sub/k.bin"},
      {{"--keyfile", "k.bin", "--outdir", "out"}, "out/keys/k.bin", "out/keys/k.bin"},
      {{"--keyfile", "k.bin", "--outdir", "out/"}, "out/keys/k.bin", "out/keys/k.bin"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::vector<std::string> args{"generate-key"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_tool(args, dir.path());
    std::string printed = c.printed;
    // Every printed form is non-empty, so reading printed[0] is in range; a leading '@' becomes
    // the scratch path.
    if (printed[0] == '@') printed = dir.path() + printed.substr(1);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\nCreated encryption keys: ===>  " + printed + "\n");
    expect_keys_file_layout(dir.read(c.file));
  }
}

TEST(GenerateKey, AbsoluteKeyfileWarnsAndStillMakesTheKeysDirectory) {
  ScratchDir dir;
  const std::string target = dir / "elsewhere/abs.bin";
  const auto result = run_tool({"generate-key", "--keyfile", target}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\nWarning: `" + target +
                            "` \n\t==> absolute path given so outdir is ignored for this file.\n"
                            "\nCreated encryption keys: ===>  " +
                            target + "\n");
  expect_keys_file_layout(dir.read("elsewhere/abs.bin"));
  // The absolute file goes where it was named, yet keys/ is still created under the working
  // directory.
  EXPECT_TRUE(dir.is_directory("keys"));
}

TEST(GenerateKey, WrongExtensionIsRefused) {
  ScratchDir dir;
  const auto result = run_tool({"generate-key", "--keyfile", "mykeys.txt"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: `mykeys.txt`. Only `.bin` extension allowed.\n");
  EXPECT_EQ(result.out, "");
  // The extension is checked before anything is created, so not even keys/ exists.
  EXPECT_FALSE(dir.exists("keys"));
}

// A keys file holds the only copy of a key: it is never replaced, and never
// written through a link or onto a device.
TEST(GenerateKey, ANamedKeysFileThatExistsIsRefused) {
  ScratchDir dir;
  dir.write("keys/k.bin", "old");
  dir.write("elsewhere.bin", "target");
  // Besides a regular file, the names cover a link to a file, a link to a missing target and a
  // link to a device. Each must be refused as already existing.
  ASSERT_EQ(::symlink("../elsewhere.bin", (dir / "keys/link.bin").c_str()), 0);
  ASSERT_EQ(::symlink("../missing.bin", (dir / "keys/dangling.bin").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "keys/null.bin").c_str()), 0);
  for (const std::string name : {"k.bin", "link.bin", "dangling.bin", "null.bin"}) {
    SCOPED_TRACE(name);
    const auto result = run_tool({"generate-key", "--keyfile", name}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: keys file `" + dir.path() + "/keys/" + name +
                              "` already exists; a keys file is never replaced.\n");
  }
  EXPECT_EQ(text_of(dir.read("keys/k.bin")), "old");
  EXPECT_EQ(text_of(dir.read("elsewhere.bin")), "target");
  // The dangling link's target is not created through the link.
  EXPECT_FALSE(dir.exists("missing.bin"));
  // The keys directory holds only the four prepared names, so no file was added beside them.
  EXPECT_EQ(dir.names("keys"),
            (std::vector<std::string>{"dangling.bin", "k.bin", "link.bin", "null.bin"}));
}

// Two runs in one minute: the second keys file gets -2, the third -3.
TEST(GenerateKey, ATakenDefaultNameIsNumbered) {
  ScratchDir dir;
  std::vector<std::string> messages;
  for (int i = 0; i < 3; ++i) {
    const auto result = run_tool({"generate-key"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    messages.push_back(result.out);
  }
  const std::vector<std::string> names = dir.names("keys");
  // Three runs leave three files: a name taken within the same minute gets -2 or -3 rather than
  // replacing the earlier file.
  ASSERT_EQ(names.size(), 3u);
  // Runs that straddle a minute get names of two minutes; within one minute
  // the later files are numbered.
  std::set<std::string> contents;
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(keys-\d\d-\d\d_\d\d-\d\d(-[23])?\.bin)")))
        << name;
    EXPECT_EQ(dir.mode("keys/" + name), 0600u);
    const Bytes file = dir.read("keys/" + name);
    expect_keys_file_layout(file);
    contents.insert(text_of(file));
    const std::string message =
        "\nCreated encryption keys: ===>  " + dir.path() + "/keys/" + name + "\n";
    // Each file name is announced by exactly one of the three runs.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), message), 1) << name;
  }
  // Three distinct contents mean that each run made a different key.
  EXPECT_EQ(contents.size(), 3u);
}

// One rejected encrypt call: the options added after the positional arguments, and the expected
// exit status and stderr text.
struct EncryptRun {
  std::vector<std::string> args;
  int status;
  std::string err;
};

TEST(Encrypt, OptionRules) {
  // An empty --inputkey counts as no key option, and --keyfile alone is not one. The .bin check is
  // case-sensitive, so "key.BIN" is refused.
  const EncryptRun runs[] = {
      {{}, 1, "Error. --keygen or --inputkey argument needed.\n"},
      {{"--inputkey", ""}, 1, "Error. --keygen or --inputkey argument needed.\n"},
      {{"--keyfile", "k.bin"}, 1, "Error. --keygen or --inputkey argument needed.\n"},
      {{"--keygen", "--inputkey", "key.bin"},
       1,
       "Error. --keygen and --inputkey both are not allowed.\n"},
      {{"--inputkey", "key"}, 1, "Error: `key`. Only `.bin` extension allowed.\n"},
      {{"--inputkey", "key.BIN"}, 1, "Error: `key.BIN`. Only `.bin` extension allowed.\n"},
  };
  for (const auto& run : runs) {
    ScratchDir dir;
    dir.write("rows.csv", ROWS);
    dir.write("key.bin", known_keys_file());
    std::vector<std::string> args{"encrypt", "rows.csv", "out.bin", "0x3000"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    const auto result = run_tool(args, dir.path());
    EXPECT_EQ(result.status, run.status) << testing::PrintToString(run.args);
    EXPECT_EQ(result.err, run.err);
    EXPECT_EQ(result.out, "");
    // Whatever the rejection, neither the image nor a keys directory is created.
    EXPECT_FALSE(dir.exists("out.bin"));
    EXPECT_FALSE(dir.exists("keys"));
  }
}

TEST(Encrypt, BadSizeComesBeforeTheKeyOptions) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  // No key option is given, yet the error is about 4097 not being a multiple of 4096. The size is
  // checked before the key options.
  const auto result = run_tool({"encrypt", "rows.csv", "out.bin", "4097"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Size of partition must be multiple of 4096\n");
}

TEST(Encrypt, InputKeyWithKeyfileWarnsAndWritesNoKeysFile) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  dir.write("key.bin", known_keys_file());
  const auto result = run_tool(
      {"encrypt", "rows.csv", "out.bin", "0x3000", "--inputkey", "key.bin", "--keyfile", "k.bin"},
      dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "\nWarning: --inputkey argument is given. --keyfile argument will be ignored...\n" +
                std::string(VERSION_LINE) + "\nCreated KELP binary: ===> " + dir.path() +
                "/out.bin\n");
  // --inputkey wins, so the ignored --keyfile creates no keys directory.
  EXPECT_FALSE(dir.exists("keys"));
  // The image is the full partition, 0x3000 = 12288 bytes.
  EXPECT_EQ(dir.read("out.bin").size(), 0x3000u);
}

TEST(Encrypt, KeygenMessagesInOrder) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  const auto result = run_tool(
      {"encrypt", "rows.csv", "out.bin", "0x3000", "--keygen", "--keyfile", "k"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  // The keys file is announced first, then the version line, then the image; "k" has .bin
  // appended.
  EXPECT_EQ(result.out, "\nCreated encryption keys: ===>  " + dir.path() + "/keys/k.bin\n" +
                            VERSION_LINE + "\nCreated KELP binary: ===> " + dir.path() +
                            "/out.bin\n");
  expect_keys_file_layout(dir.read("keys/k.bin"));
}

TEST(Encrypt, KeygenWithAbsoluteImagePathPutsKeysUnderTheWorkingDirectory) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  const std::string image = dir / "img/out.bin";
  // Only the image path is absolute. The --outdir "ignored" is skipped for the image, and the keys
  // file is printed relative as keys/k.bin under the working directory.
  const auto result = run_tool({"encrypt", "rows.csv", image, "0x3000", "--keygen", "--keyfile",
                                "k.bin", "--outdir", "ignored"},
                               dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\nWarning: `" + image +
                            "` \n\t==> absolute path given so outdir is ignored for this file.\n"
                            "\nCreated encryption keys: ===>  keys/k.bin\n" +
                            VERSION_LINE + "\nCreated KELP binary: ===> " + image + "\n");
  expect_keys_file_layout(dir.read("keys/k.bin"));
  // The skipped out-directory is still created.
  EXPECT_TRUE(dir.is_directory("ignored"));
}

TEST(Encrypt, KeysFileSurvivesAFailingRun) {
  ScratchDir dir;
  const auto missing_csv = run_tool(
      {"encrypt", "missing.csv", "out.bin", "0x3000", "--keygen", "--keyfile", "a"}, dir.path());
  EXPECT_EQ(missing_csv.status, 1);
  EXPECT_NE(missing_csv.err.find("missing.csv"), std::string::npos);
  EXPECT_FALSE(dir.exists("out.bin"));
  expect_keys_file_layout(dir.read("keys/a.bin"));

  // The encoding "Blob" is a bad row; it ends with status 254 rather than 1, and the new keys file
  // still remains.
  dir.write("bad.csv", "key,type,encoding,value\nk,data,Blob,1\n");
  const auto bad_row = run_tool(
      {"encrypt", "bad.csv", "out.bin", "0x3000", "--keygen", "--keyfile", "b"}, dir.path());
  EXPECT_EQ(bad_row.status, 254);
  EXPECT_FALSE(dir.exists("out.bin"));
  expect_keys_file_layout(dir.read("keys/b.bin"));
}

// A key file too short to hold a key is refused; it never turns into a new key.
TEST(Encrypt, InputKeyFilesShorterThanAKeyAreRefused) {
  // Sizes 0 and 63 are both one or more bytes short of the 64 a key needs; the message reports the
  // exact count.
  for (const std::size_t size : {std::size_t{0}, std::size_t{63}}) {
    ScratchDir dir;
    dir.write("rows.csv", ROWS);
    dir.write("short.bin", std::string(size, '\x42'));
    const auto result = run_tool(
        {"encrypt", "rows.csv", "out.bin", "0x3000", "--inputkey", "short.bin", "--keyfile", "new"},
        dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: key file `short.bin` holds " + std::to_string(size) +
                              " bytes; a key needs 64.\n");
    // Although --keyfile is given, no keys directory appears: the error comes before any keys file
    // could be made.
    EXPECT_FALSE(dir.exists("keys"));
    EXPECT_FALSE(dir.exists("out.bin"));
  }
}

TEST(Encrypt, UnusableKeysAreRefusedWithoutShowingThem) {
  Bytes equal_halves(64, 0x5A);
  // One case is ten bytes long. The other is 64 copies of 0x5A, so its two 32-byte halves are
  // equal.
  const std::string cases[] = {"0123456789", std::string(equal_halves.begin(), equal_halves.end())};
  for (const auto& key : cases) {
    ScratchDir dir;
    dir.write("rows.csv", ROWS);
    dir.write("key.bin", key);
    const auto result =
        run_tool({"encrypt", "rows.csv", "out.bin", "0x3000", "--inputkey", "key.bin"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("key"), std::string::npos) << result.err;
    // The error must not echo the key's first 8 bytes.
    EXPECT_EQ(result.err.find(key.substr(0, 8)), std::string::npos) << result.err;
    EXPECT_FALSE(dir.exists("out.bin"));
  }
}

TEST(Encrypt, MissingInputKeyFileIsRefusedByName) {
  ScratchDir dir;
  dir.write("rows.csv", ROWS);
  const auto result =
      run_tool({"encrypt", "rows.csv", "out.bin", "0x3000", "--inputkey", "nokey.bin"}, dir.path());
  EXPECT_EQ(result.status, 1);
  // The missing key file is named in backticks in the error.
  EXPECT_NE(result.err.find("`nokey.bin`"), std::string::npos) << result.err;
  EXPECT_FALSE(dir.exists("out.bin"));
}

}  // namespace
}  // namespace kelp
