// No output replaces a keys file, whatever the command: the io layer refuses
// a destination that has the form of one.
#include "io/keys_file_guard.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "image_bytes.hpp"
#include "io/io_error.hpp"
#include "io/output_file.hpp"
#include "kelp/keys_file.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::ScratchDir;
using test::text_of;

Bytes keys_file() {
  Bytes key(KEYS_FILE_KEY_SIZE);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 11);
  return keys_file_bytes(EncryptionKey::from_bytes(key));
}

const std::string REFUSAL =
    ": the file there is a keys file (64 key bytes, their CRC-32, 0xFF fill); a keys file is "
    "never replaced";

TEST(KeysFileGuard, OutputsRefuseAKeysFileAtTheirDestination) {
  ScratchDir dir;
  dir.write("k.bin", text_of(keys_file()));
  ASSERT_EQ(::symlink("k.bin", (dir / "link.bin").c_str()), 0);
  for (const std::string name : {"k.bin", "link.bin"}) {
    try {
      OutputFile out(dir / name, "image file");
      ADD_FAILURE() << name << " accepted";
    } catch (const KeysFileInTheWay& refused) {
      EXPECT_EQ(std::string(refused.what()), "image file `" + (dir / name) + "`" + REFUSAL);
      EXPECT_EQ(refused.place().file, dir / name);
    }
  }
  EXPECT_EQ(dir.read("k.bin"), keys_file());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"k.bin", "link.bin"}));
}

// Only the exact form counts: other files of 4096 bytes are outputs like any.
TEST(KeysFileGuard, OtherFilesAreReplaced) {
  Bytes longer = keys_file();
  longer.push_back(0xFF);
  Bytes other_fill = keys_file();
  other_fill.back() = 0x00;
  for (const Bytes& old : {longer, other_fill, Bytes(KEYS_FILE_SIZE, 0xFF)}) {
    ScratchDir dir;
    dir.write("out.bin", text_of(old));
    OutputFile out(dir / "out.bin", "image file");
    out.write(Bytes{'n', 'e', 'w'});
    out.commit();
    EXPECT_EQ(text_of(dir.read("out.bin")), "new");
  }
}

// A keys file put at the destination while the output is written is still
// found before the rename.
TEST(KeysFileGuard, AKeysFileThatArrivesMeanwhileIsNotReplaced) {
  ScratchDir dir;
  dir.write("out.bin", "old image");
  OutputFile out(dir / "out.bin", "image file");
  out.write(Bytes{'n', 'e', 'w'});
  dir.write("out.bin", text_of(keys_file()));
  EXPECT_THROW(out.commit(), KeysFileInTheWay);
  EXPECT_EQ(dir.read("out.bin"), keys_file());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
}

}  // namespace
}  // namespace kelp
