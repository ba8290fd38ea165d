// Keys files on disk: created for the owner alone, never over a file, read as
// the generator's --inputkey reads them.
#include <gtest/gtest.h>

#include <system_error>

#include "kelp/keys_file.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::ScratchDir;

// The file's bytes equal keys_file_bytes(key). Its mode is 0600, readable and writable by the
// owner only, and it reads back as the same key.
TEST(KeysFileIo, WrittenKeysFileIsTheGeneratorsFormatForItsOwnerAlone) {
  ScratchDir dir;
  const EncryptionKey key = EncryptionKey::generate();
  write_keys_file(dir / "keys.bin", key);
  EXPECT_EQ(dir.read("keys.bin"), keys_file_bytes(key));
  EXPECT_EQ(dir.mode("keys.bin"), 0600u);
  EXPECT_EQ(read_keys_file(dir / "keys.bin"), key);
}

// An existing file makes the write throw file_exists. The file keeps "mine", and the directory
// gains no other file.
TEST(KeysFileIo, NeverReplacesAFile) {
  ScratchDir dir;
  dir.write("taken.bin", "mine");
  try {
    write_keys_file(dir / "taken.bin", EncryptionKey::generate());
    FAIL() << "replaced";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
  EXPECT_EQ(dir.read("taken.bin"), (test::Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.bin"});  // no temporary file left
}

TEST(KeysFileIo, ReadsTheFirst64BytesAndRefusesFewer) {
  ScratchDir dir;
  // Sixty-four 'k' characters, viewed as bytes, are the key that the longer file must yield.
  const std::string key_bytes(64, 'k');
  const EncryptionKey expected = EncryptionKey::from_bytes(
      {reinterpret_cast<const std::uint8_t*>(key_bytes.data()), key_bytes.size()});
  EXPECT_EQ(read_keys_file(dir.write("long.bin", key_bytes + "anything after")), expected);
  // Sixty-three bytes are one short of a key and must be refused.
  EXPECT_THROW(read_keys_file(dir.write("short.bin", std::string(63, 'k'))), std::invalid_argument);
}

}  // namespace
}  // namespace kelp
