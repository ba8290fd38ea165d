/*
 * Checks how paths are compared and resolved before an image is written. is_same_file decides by
 * device and inode when a file exists, and otherwise by the absolute, normalised path after
 * following links. resolve_destination follows a chain of links to the name that would be written,
 * and name_taken reports any directory entry, links included. A scratch tree with a symlink, a
 * hard link, a dangling link and a directory alias supplies the cases, each checked in both
 * argument orders.
 */
#include "io/file_identity.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "run_tool.hpp"

namespace kelp {
namespace {

using test::InDirectory;
using test::ScratchDir;

// out.bin and its other names; absent.bin and new/ do not exist.
void make_tree(const ScratchDir& dir) {
  // Relative link targets are read from the link's directory, so softer.bin leads through sub/..
  // back to soft.bin and then to out.bin.
  dir.write("out.bin", "image");
  dir.write("twin.bin", "image");  // same content, another file
  dir.write("sub/keep", "");
  std::filesystem::create_directories(dir / "real");
  ASSERT_EQ(::symlink("out.bin", (dir / "soft.bin").c_str()), 0);
  ASSERT_EQ(::symlink("sub/../soft.bin", (dir / "softer.bin").c_str()), 0);
  ASSERT_EQ(::link((dir / "out.bin").c_str(), (dir / "hard.bin").c_str()), 0);
  ASSERT_EQ(::symlink("absent.bin", (dir / "dangling.bin").c_str()), 0);
  ASSERT_EQ(::symlink("real", (dir / "alias").c_str()), 0);
}

TEST(FileIdentity, SameFileHoweverSpelled) {
  ScratchDir dir;
  make_tree(dir);
  const InDirectory here(dir.path());
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      // Existing files: device and inode decide.
      {"out.bin", "out.bin", true},
      {"out.bin", "./out.bin", true},
      {"out.bin", "sub/../out.bin", true},
      {"out.bin", dir / "out.bin", true},
      {"out.bin", "soft.bin", true},
      {"softer.bin", "out.bin", true},
      {"hard.bin", "out.bin", true},
      {"out.bin", "twin.bin", false},
      {"out.bin", "sub/keep", false},
      // Absent files: the paths decide, made absolute and normal.
      {"absent.bin", "absent.bin", true},
      {"absent.bin", "./absent.bin", true},
      {"absent.bin", "sub/../absent.bin", true},
      {"absent.bin", "new/../absent.bin", true},  // new/ may be created before writing
      {"absent.bin", dir / "sub/.././absent.bin", true},
      {"dangling.bin", "absent.bin", true},  // a link is replaced at its target
      {"dangling.bin", "sub/../dangling.bin", true},
      {"alias/x.bin", "real/x.bin", true},
      {"alias/../absent.bin", "absent.bin", true},  // ".." of the link's target, not of alias
      {"absent.bin", "other.bin", false},
      {"absent.bin", "sub/absent.bin", false},
      {"dangling.bin", "dangling2.bin", false},
      // One exists, the other not yet.
      {"out.bin", "absent.bin", false},
      {"out.bin", "new/../out.bin", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_same_file(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(is_same_file(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(FileIdentity, LinkLoopNamesOnlyItself) {
  ScratchDir dir;
  const InDirectory here(dir.path());
  ASSERT_EQ(::symlink("b", "a"), 0);
  ASSERT_EQ(::symlink("a", "b"), 0);
  // A loop of two links still equals itself however it is spelled, but resolving it fails with
  // ELOOP and a message naming the role and the path.
  EXPECT_TRUE(is_same_file("a", "./a"));
  EXPECT_FALSE(is_same_file("a", "c"));
  try {
    resolve_destination("a", "image file");
    ADD_FAILURE() << "a loop resolved";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ELOOP);
    EXPECT_STREQ(error.what(), "cannot resolve image file `a`: Too many levels of symbolic links");
  }
}

TEST(FileIdentity, ResolveDestinationFollowsLinksFromTheirOwnDirectory) {
  ScratchDir dir;
  make_tree(dir);
  const InDirectory here(dir.path());
  ASSERT_EQ(::symlink("../softer.bin", "sub/up.bin"), 0);
  ASSERT_EQ(::symlink((dir / "absent.bin").c_str(), "sub/absolute.bin"), 0);
  EXPECT_EQ(resolve_destination("out.bin"), "out.bin");
  EXPECT_EQ(resolve_destination("soft.bin"), "out.bin");
  // Each target is joined to the directory of its link without normalising. sub/up.bin gives
  // sub/../softer.bin, that gives sub/../sub/../soft.bin, and that gives sub/../sub/../out.bin; an
  // absolute target is kept whole and a missing name is returned as given.
  EXPECT_EQ(resolve_destination("sub/up.bin"), "sub/../sub/../out.bin");
  EXPECT_EQ(resolve_destination("sub/absolute.bin"), dir / "absent.bin");
  EXPECT_EQ(resolve_destination("dangling.bin"), "absent.bin");
  EXPECT_EQ(resolve_destination("new/x.bin"), "new/x.bin");
}

TEST(FileIdentity, NameTakenSeesDanglingLinks) {
  ScratchDir dir;
  make_tree(dir);
  EXPECT_TRUE(name_taken(dir / "out.bin"));
  EXPECT_TRUE(name_taken(dir / "dangling.bin"));
  EXPECT_TRUE(name_taken(dir / "sub"));
  EXPECT_FALSE(name_taken(dir / "absent.bin"));
  // A name with an embedded zero byte is reported as not taken.
  EXPECT_FALSE(name_taken(std::string("out.bin\0x", 9)));
}

}  // namespace
}  // namespace kelp
