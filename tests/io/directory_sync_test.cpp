/*
 * Builds a SyncedDirectory for a scratch directory and checks that both of its sync calls succeed.
 * Opening a path that is missing or is a plain file must throw std::system_error carrying the
 * errno and a message that begins by naming the path.
 */
#include "io/directory_sync.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "run_tool.hpp"

namespace kelp {
namespace {

TEST(SyncedDirectory, SyncsADirectoryAndNamesOneThatCannotBeOpened) {
  test::ScratchDir dir;
  const SyncedDirectory synced(dir.path());
  EXPECT_NO_THROW(synced.sync_file_system());
  EXPECT_NO_THROW(synced.sync_entries());
  dir.write("file", "x");
  const std::vector<std::pair<std::string, int>> refused = {{"missing", ENOENT}, {"file", ENOTDIR}};
  for (const auto& [name, code] : refused) {
    try {
      const SyncedDirectory none(dir / name);
      ADD_FAILURE() << name;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), code);
      EXPECT_EQ(
          std::string(error.what()).rfind("Error: cannot open directory `" + dir / name + "`", 0),
          0u)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace kelp
