// A directory of new files that takes the place of the directory at its path
// in one step, or not at all.
//
// The files go to a temporary directory beside the destination; swap_in()
// makes them durable and exchanges the two directories (renameat2
// RENAME_EXCHANGE, or two renames where the file system cannot exchange), so
// that the old directory waits under the temporary name. commit_with() then
// commits a file that names the new directory's files (a CSV file) as the
// same step for interruptions; finish() removes the old directory. Until
// then a failure, a destructor or an interruption (with
// install_interrupt_cleanup()) puts the old directory back and removes the
// new one: the destination is left exactly as it was.
//
// With no file added, swap_in() moves the old directory aside, so that a
// committed output leaves no directory at the path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/interrupt_cleanup.hpp"
#include "io/output_file.hpp"
#include "io/unique_fd.hpp"

namespace kelp {

// A file of a directory output: a plain name and its bytes.
struct DirectoryFile {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

class OutputDirectory {
 public:
  // `path` as given; a symbolic link at its end is followed. `noun` names the
  // directory in messages ("value directory"). Creates nothing. Throws
  // std::system_error when something other than a directory is at the path,
  // or its parent directory cannot be opened.
  OutputDirectory(std::string path, std::string noun);
  // Rolls back unless committed; removes the old directory once committed.
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  // Throws KeysFileInTheWay when the old directory holds a file with the form
  // of a keys file that `files` does not give again byte for byte: removing
  // the old directory would lose it. For before anything is added.
  void refuse_keys_files(std::span<const DirectoryFile> files) const;

  // Writes a file of the new directory; the temporary directory is made at
  // the first one. Throws std::system_error naming the file and the reason;
  // what was staged stays until the destructor or roll_back().
  void add(const DirectoryFile& file);
  // Makes a symbolic link `name` -> `target` in the new directory, likewise.
  void add_link(const std::string& name, const std::string& target);

  // Syncs the staged files and puts the new directory at the path. Throws
  // after rolling back when it cannot.
  void swap_in();

  // Commits `file` (see OutputFile::commit) and keeps the swap, as one step:
  // an interruption sees either both undone or both done. When the commit
  // fails the swap is rolled back and the failure thrown, unless the file
  // was put in place (only its directory's sync failed): the swap then
  // stays as well.
  void commit_with(OutputFile& file);
  // Keeps the swap, with no file to commit alongside.
  void commit();

  // Removes the old directory of a committed swap. Returns 0 or the errno of
  // a removal that failed; the rest of the old directory then stays under
  // leftover_path().
  int finish() noexcept;

  // Puts the old directory back and removes the new one; after a commit it
  // does nothing.
  void roll_back() noexcept;

  const std::string& path() const { return path_; }
  const std::string& noun() const { return noun_; }
  // Where the old directory waits after swap_in(), beside the destination.
  std::string leftover_path() const;

 private:
  enum class State { IDLE, STAGED, SWAPPED, COMMITTED, DONE };

  void open_parent();
  void stage();
  void prepare_entry(const std::string& name);
  // Records what undoes the committed swap (removing the old directory) and
  // publishes it; for a slot reopened.
  void keep_swap();
  void record(std::span<const CleanupStep> steps);
  void exchange_or_move();
  void sync_staged() const;
  [[noreturn]] void fail(int error, const char* action, const std::string& path) const;
  [[noreturn]] void fail(int error, const char* action, std::string_view noun,
                         const std::string& path) const;

  std::string path_;
  std::string noun_;
  std::string destination_;  // the path with its symbolic links followed
  std::string name_;         // its last component
  bool old_exists_ = false;
  mode_t old_mode_ = 0;
  UniqueFd parent_fd_;
  UniqueFd staged_fd_;
  std::string staged_name_;  // the new directory until the swap, then the old one
  std::string aside_name_;   // the old directory, where the file system cannot exchange
  CleanupSlot cleanup_;
  State state_ = State::IDLE;
};

}  // namespace kelp
