/*
 * Tests how a path splits into its directory and its name, and how a link's target is placed
 * relative to the link's directory, each as a table of cases checked in one loop.
 */
#include "io/path_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp {
namespace {

TEST(PathParts, SplitsDirectoryAndName) {
  struct Case {
    std::string path, directory, name;
  };
  // A bare name gets "." as its directory, repeated slashes collapse, a root keeps "/", and a
  // trailing slash leaves an empty name.
  const std::vector<Case> cases = {
      {"out.bin", ".", "out.bin"},
      {"a/out.bin", "a", "out.bin"},
      {"a//out.bin", "a", "out.bin"},
      {"/out.bin", "/", "out.bin"},
      {"//out.bin", "/", "out.bin"},
      {"/a/b/out.bin", "/a/b", "out.bin"},
      {"a/", "a", ""},
      {"../x", "..", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(directory_part(c.path), c.directory) << c.path;
    EXPECT_EQ(name_part(c.path), c.name) << c.path;
  }
}

TEST(PathParts, LinkTargetsAreTakenAgainstTheLinksDirectory) {
  struct Case {
    std::string link, target, destination;
  };
  // A relative target is prefixed with the link's directory as written, so "./link" keeps "./"; an
  // absolute target stands unchanged.
  const std::vector<Case> cases = {
      {"link", "out.bin", "out.bin"},
      {"./link", "out.bin", "./out.bin"},
      {"a/b/link", "out.bin", "a/b/out.bin"},
      {"a/b/link", "../out.bin", "a/b/../out.bin"},
      {"a/link", "/abs/out.bin", "/abs/out.bin"},
      {"/link", "out.bin", "/out.bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_destination(c.link, c.target), c.destination) << c.link << " -> " << c.target;
  }
}

}  // namespace
}  // namespace kelp
