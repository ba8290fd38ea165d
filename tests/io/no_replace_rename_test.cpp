/*
 * Runs the same checks on both ways of moving a file without replacing its destination. Each takes
 * a directory descriptor and two names inside it, and returns 0 or an errno value. A taken name
 * yields EEXIST and leaves both files as they were, even when it is a dangling symbolic link. A
 * free name takes the file, and a missing source yields ENOENT.
 */
#include "io/no_replace_rename.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "image_bytes.hpp"
#include "io/unique_fd.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::ScratchDir;

// Both ways of moving a file without replacing: the rename with its flag, and
// the link()-then-unlink() fallback for file systems that refuse the flag.
TEST(NoReplaceRename, MovesOnlyToAFreeName) {
  using Move = int (*)(int, const char*, const char*);
  for (const Move move : {&rename_without_replacing, &link_without_replacing}) {
    ScratchDir dir;
    const UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(directory.valid());
    dir.write("new", "new content");
    dir.write("taken", "old content");
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);

    EXPECT_EQ(move(directory.get(), "new", "taken"), EEXIST);
    EXPECT_EQ(move(directory.get(), "new", "dangling"), EEXIST);
    EXPECT_EQ(dir.read("taken"),
              test::Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
    // The dangling link is not followed: its target "nowhere" is never created.
    EXPECT_FALSE(dir.exists("nowhere"));
    EXPECT_TRUE(dir.exists("new"));

    EXPECT_EQ(move(directory.get(), "new", "free"), 0);
    EXPECT_FALSE(dir.exists("new"));
    EXPECT_EQ(dir.read("free"),
              test::Bytes({'n', 'e', 'w', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
    EXPECT_EQ(move(directory.get(), "missing", "other"), ENOENT);
  }
}

}  // namespace
}  // namespace kelp
