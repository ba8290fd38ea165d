/*
 * Pins the text of I/O error messages. quoted_path puts a path between backticks on one line,
 * writing zero bytes, line breaks and other control bytes as backslash escapes and cutting a long
 * path short. describe_file joins a verb, a noun and the quoted path. throw_system_error adds the
 * system's text for the errno and keeps the code.
 */
#include "io/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace kelp {
namespace {

TEST(IoError, PathsStayOnOneLine) {
  struct Case {
    std::string path, quoted;
  };
  // A 300-byte path keeps 253 bytes and ends in "...", so 256 bytes sit between the backticks.
  const std::vector<Case> cases = {
      {"out.bin", "`out.bin`"},
      {"dir with space/ü.bin", "`dir with space/ü.bin`"},
      {std::string("a\0b", 3), "`a\\0b`"},
      {"line\nbreak\r\t", "`line\\nbreak\\r\\t`"},
      {"\x1b[31m\x7f", "`\\x1B[31m\\x7F`"},
      {std::string(300, 'p'), "`" + std::string(253, 'p') + "...`"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_path(c.path), c.quoted);
}

TEST(IoError, NounsMayPlaceThePath) {
  // A {} in the noun marks where the quoted path goes; without one, the path follows the noun.
  EXPECT_EQ(describe_file("cannot read", "file {} of key `k`", "a.bin"),
            "cannot read file `a.bin` of key `k`");
  EXPECT_EQ(describe_file("cannot read", "CSV file", "rows.csv"),
            "cannot read CSV file `rows.csv`");
}

TEST(IoError, SystemErrorCarriesTheCapturedReason) {
  try {
    throw_system_error(ENOSPC, "cannot write", "image file", "out\n.bin");
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    EXPECT_STREQ(error.what(), "cannot write image file `out\\n.bin`: No space left on device");
  }
  EXPECT_THROW(throw_system_error(EIO, "a", "b", "c"), std::system_error);
  EXPECT_NO_THROW(check_path_text("cannot read", "CSV file", "rows.csv"));
  // A path holding a zero byte is refused with IoError, not written into the message as is.
  EXPECT_THROW(check_path_text("cannot read", "CSV file", std::string("r\0", 2)), IoError);
}

}  // namespace
}  // namespace kelp
