// End-to-end tests of decrypt, and of encrypt and decrypt together.
#include <gtest/gtest.h>

#include "image_bytes.hpp"
#include "kelp/keys_file.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::run_tool;
using test::ScratchDir;
using test::text_of;
using test::to_hex;

// A fixed 64-byte key in which byte i is i*3+1, running 1, 4, 7, … up to 190, so every run gets
// the same key.
EncryptionKey counting_key() {
  Bytes key(64);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 3 + 1);
  return EncryptionKey::from_bytes(key);
}

// Rows that exercise short last entries, zero-size chunks and blobs over pages.
std::string mixed_rows() {
  std::string rows = "key,type,encoding,value\nfirst,namespace,,\n";
  // 120 i16 rows named n0 to n119 holding 0, -1, …, -119, placed ahead of the rows below.
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(i);
    rows.append("n").append(n).append(",data,i16,-").append(n).append("\n");
  }
  rows += "s,data,string,short text\n";                         // ends at entry 123 of page 0
  rows += "p,data,u8,1\n";                                      // entry 124
  rows += "edge,data,hex2bin," + std::string(200, 'a') + "\n";  // blob from entry 125 (v2)
  rows += "second,namespace,,\n";
  rows += "big,file,binary,big.dat\n";
  rows += "text,data,base64,aGVsbG8gd29ybGQ=\n";
  return rows;
}

// 9000 bytes, more than two 4096-byte pages, with byte i equal to i*31 mod 251.
std::string big_file() {
  std::string content(9000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  return content;
}

// Version 1 runs use a one-row CSV instead of mixed_rows(); for both versions the decrypted image
// must equal exactly what generate makes from the same rows.
TEST(Decrypt, EncryptedImagesDecryptToTheGeneratedImage) {
  for (const std::string version : {"1", "2"}) {
    SCOPED_TRACE("version " + version);
    ScratchDir dir;
    dir.write("rows.csv",
              version == "2" ? mixed_rows() : "key,type,encoding,value\na,data,string,x\n");
    dir.write("big.dat", big_file());
    dir.write("key.bin", text_of(keys_file_bytes(counting_key())));
    // 0x8000 bytes is eight 4096-byte pages.
    const std::string size = "0x8000";
    ASSERT_EQ(
        run_tool({"generate", "rows.csv", "plain.bin", size, "--version", version}, dir.path())
            .status,
        0);
    const auto encrypted = run_tool(
        {"encrypt", "rows.csv", "enc.bin", size, "--version", version, "--inputkey", "key.bin"},
        dir.path());
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    const auto decrypted = run_tool({"decrypt", "enc.bin", "key.bin", "dec.bin"}, dir.path());
    ASSERT_EQ(decrypted.status, 0) << decrypted.err;
    // Without --outdir the reported path is the working directory joined with the output name.
    EXPECT_EQ(decrypted.out, "\nCreated KELP decrypted binary: ===> " + dir.path() + "/dec.bin\n");
    EXPECT_EQ(decrypted.err, "");

    const Bytes plain = dir.read("plain.bin");
    const Bytes enc = dir.read("enc.bin");
    EXPECT_EQ(dir.read("dec.bin"), plain);
    ASSERT_EQ(enc.size(), plain.size());
    // Headers and bitmaps stay in the clear; written entries do not.
    for (std::size_t page = 0; page * 4096 < plain.size(); ++page) {
      EXPECT_EQ(to_hex(std::span(enc).subspan(page * 4096, 64)),
                to_hex(std::span(plain).subspan(page * 4096, 64)));
    }
    // The first entry of page 0 differs, so encryption did change the written entries.
    EXPECT_NE(to_hex(test::entry(enc, 0, 0)), to_hex(test::entry(plain, 0, 0)));
  }
}

// --keygen with --keyfile k writes the key to keys/k.bin, which decrypt then reads.
TEST(Decrypt, GeneratedKeysFileDecryptsItsImage) {
  ScratchDir dir;
  dir.write("rows.csv", mixed_rows());
  dir.write("big.dat", big_file());
  ASSERT_EQ(run_tool({"generate", "rows.csv", "plain.bin", "0x8000"}, dir.path()).status, 0);
  const auto encrypted = run_tool(
      {"encrypt", "rows.csv", "enc.bin", "0x8000", "--keygen", "--keyfile", "k"}, dir.path());
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  ASSERT_EQ(run_tool({"decrypt", "enc.bin", "keys/k.bin", "dec.bin"}, dir.path()).status, 0);
  EXPECT_EQ(dir.read("dec.bin"), dir.read("plain.bin"));
  // The same key read back from the keys file gives the same encrypted image.
  ASSERT_EQ(run_tool({"encrypt", "rows.csv", "again.bin", "0x8000", "--inputkey", "keys/k.bin"},
                     dir.path())
                .status,
            0);
  // Encrypting again with the key read back gives identical bytes: the same key and rows give the
  // same image.
  EXPECT_EQ(dir.read("again.bin"), dir.read("enc.bin"));
}

// Encrypts mixed_rows() with the counting key: enc.bin and keys file key.bin.
ScratchDir& encrypted_fixture(ScratchDir& dir) {
  dir.write("rows.csv", mixed_rows());
  // big.dat here is 9000 'b' bytes rather than big_file(); later generate runs in the same
  // directory read this file, so plain.bin matches what was encrypted.
  dir.write("big.dat", std::string(9000, 'b'));
  dir.write("key.bin", text_of(keys_file_bytes(counting_key())));
  const auto result =
      run_tool({"encrypt", "rows.csv", "enc.bin", "0x8000", "--inputkey", "key.bin"}, dir.path());
  // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(result.status, 0) << result.err;
  return dir;
}

// Every CRC is over the plaintext, so a decrypted image can be checked: a
// wrong key, or an image that was never encrypted, is refused unwritten.
TEST(Decrypt, AKeyThatDoesNotDecryptTheImageWritesNothing) {
  ScratchDir dir;
  encrypted_fixture(dir);
  Bytes other(64);
  // A different key: byte i is 200-i, running from 200 down to 137.
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(200 - i);
  dir.write("other.bin", text_of(keys_file_bytes(EncryptionKey::from_bytes(other))));
  ASSERT_EQ(run_tool({"generate", "rows.csv", "plain.bin", "0x8000"}, dir.path()).status, 0);
  // Filled beforehand so the test can see that a refused run leaves an existing output untouched.
  dir.write("dec.bin", "the previous output");
  struct Case {
    std::string image, key;
  };
  // Two refusals: the right image with the wrong key, and a never-encrypted image with the right
  // key.
  for (const Case& c : {Case{"enc.bin", "other.bin"}, Case{"plain.bin", "key.bin"}}) {
    SCOPED_TRACE(c.image + " " + c.key);
    const auto result = run_tool({"decrypt", c.image, c.key, "dec.bin"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // rfind from position 0 matches only at the start, so this checks how the message opens.
    EXPECT_EQ(result.err.rfind("Error: the key in `" + c.key + "` does not decrypt `" + c.image +
                                   "`: none of its ",
                               0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find("written entries verifies; nothing was written."), std::string::npos);
    EXPECT_EQ(text_of(dir.read("dec.bin")), "the previous output");
  }
}

TEST(Decrypt, DamagedEntriesAreNamedAndTheRestIsWritten) {
  ScratchDir dir;
  encrypted_fixture(dir);
  ASSERT_EQ(run_tool({"generate", "rows.csv", "plain.bin", "0x8000"}, dir.path()).status, 0);
  Bytes image = dir.read("enc.bin");
  // Page 0 entries follow its first 0x40 bytes and are 32 bytes each, so entry 3 begins at 0x40 +
  // 96 = 0xA0, the offset the message names.
  image[0x40 + 3 * 32 + 5] ^= 0x01;  // entry 3 of page 0: the i16 of key n2
  dir.write("damaged.bin", text_of(image));
  const auto result = run_tool({"decrypt", "damaged.bin", "key.bin", "dec.bin"}, dir.path());
  // The exit status is 1 even though dec.bin is written and the success line is printed.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "\nCreated KELP decrypted binary: ===> " + dir.path() + "/dec.bin\n");
  EXPECT_EQ(result.err.rfind("Error: 1 of the ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("\n  page 0 entry 3 (offset 0xA0): "), std::string::npos) << result.err;
  Bytes expected = dir.read("plain.bin");
  const Bytes out = dir.read("dec.bin");
  ASSERT_EQ(out.size(), expected.size());
  // Only the damaged entry differs from the plain image.
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Skips bytes 160 to 191: (0x40 + 96) / 32 = 5, the index of the damaged 32-byte entry.
    if (i / 32 == (0x40 + 3 * 32) / 32) continue;
    EXPECT_EQ(out[i], expected[i]) << "byte " << i;
  }
}

// A zero-length image is accepted and gives a zero-length output file.
TEST(Decrypt, EmptyInputGivesAnEmptyOutput) {
  ScratchDir dir;
  dir.write("in.bin", "");
  dir.write("key.bin", text_of(keys_file_bytes(counting_key())));
  const auto result = run_tool({"decrypt", "in.bin", "key.bin", "out.bin"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(dir.exists("out.bin"));
  EXPECT_TRUE(dir.read("out.bin").empty());
}

TEST(Decrypt, OutputDirectoryAndPathsAsTyped) {
  ScratchDir dir;
  dir.write("in.bin", std::string(64, '\xFF'));
  dir.write("key.bin", text_of(keys_file_bytes(counting_key())));
  const auto result =
      run_tool({"decrypt", "in.bin", "key.bin", "dec.bin", "--outdir", "out"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  // With --outdir the path is shown relative, as typed, not joined to the working directory.
  EXPECT_EQ(result.out, "\nCreated KELP decrypted binary: ===> out/dec.bin\n");
  // The output keeps the 64-byte length of the input.
  EXPECT_EQ(dir.read("out/dec.bin").size(), 64u);
}

TEST(Decrypt, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err_part;  // a piece of the message
    bool out_dir_made;
  };
  // Extension and key-file refusals come before --outdir out is made, and image refusals after it.
  // odd.bin's 69 bytes leave a trailing piece of 5 that is named, and writing over the input image
  // is refused.
  const Case cases[] = {
      {{"in.BIN", "key.bin", "dec.bin"},
       "Error: `in.BIN`. Only `.bin` extension allowed.\n",
       false},
      {{"in.bin", "key", "dec.bin"}, "Error: `key`. Only `.bin` extension allowed.\n", false},
      {{"in.bin", "key.bin", "dec"}, "Error: `dec`. Only `.bin` extension allowed.\n", false},
      {{"in.bin", "short.bin", "dec.bin"}, "`short.bin` holds 10 bytes; a key needs 64", false},
      {{"in.bin", "nokey.bin", "dec.bin"}, "`nokey.bin`", false},
      {{"noimage.bin", "key.bin", "dec.bin"}, "`noimage.bin`", true},
      {{"odd.bin", "key.bin", "dec.bin"}, "piece of 5 bytes", true},
      {{"in.bin", "key.bin", "in.bin", "--outdir", "."}, "is the input image", true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string image(4096, '\x42');
    dir.write("in.bin", image);
    dir.write("odd.bin", std::string(69, '\x42'));
    dir.write("key.bin", text_of(keys_file_bytes(counting_key())));
    dir.write("short.bin", "0123456789");
    std::vector<std::string> args{"decrypt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Three-argument cases get --outdir out so that out_dir_made can be checked; the last case
    // sets its own --outdir.
    if (c.args.size() == 3) args.insert(args.end(), {"--outdir", "out"});
    const auto result = run_tool(args, dir.path());
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(dir.exists("out/dec.bin"));
    // The last case has more than three arguments, so out is never expected for it.
    EXPECT_EQ(dir.is_directory("out"), c.out_dir_made && c.args.size() == 3);
    // Every refusal leaves the input image unchanged, including the one whose output path is the
    // input.
    EXPECT_EQ(text_of(dir.read("in.bin")), image);
  }
}

}  // namespace
}  // namespace kelp
