// An output that replaces its destination in one step, or not at all.
//
// The bytes go to a temporary file beside the destination, which commit()
// flushes to disk and renames over it: a failure, an interruption (with
// install_interrupt_cleanup()) or a full disk leaves the destination as it
// was. A destination that exists and is not a regular file (a device, a FIFO)
// is written directly instead.
//
// A regular file with the form of a keys file is never replaced: the
// constructor and the commit throw KeysFileInTheWay.
//
// Failures throw std::system_error (the errno captured at the failing call)
// or IoError, with a message naming the noun, the path as given and the
// reason. Calls out of order (a write after commit) throw std::logic_error.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/interrupt_cleanup.hpp"
#include "io/unique_fd.hpp"

namespace kelp {

struct OutputOptions {
  // The file holds a secret: 0600 from the moment it exists, whatever the
  // permissions of a file it replaces.
  bool secret = false;
  // Refuse to replace anything at the path, a dangling symbolic link
  // included; symbolic links are not followed.
  bool never_replace = false;
  // complete() leaves the sync to commit_together(): for many files, where
  // one sync of their file system costs far less than a sync of each.
  bool caller_syncs = false;
};

// Bytes gathered before each write to the file.
inline constexpr std::size_t OUTPUT_BUFFER_SIZE = std::size_t{1} << 20;

class OutputFile {
 public:
  // `path` as given (relative to the working directory); `noun` names the
  // output in messages ("image file", "keys file"). Follows the symbolic links
  // at the end of the path (unless never_replace) and creates the temporary
  // file, or opens the device or FIFO. Throws when the destination is a
  // directory or the file cannot be created.
  OutputFile(std::string path, std::string noun, OutputOptions options = {});
  // Discards the output unless it was committed; never throws.
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends bytes, written out in pieces of OUTPUT_BUFFER_SIZE. A failed write
  // throws and leaves the output uncommittable.
  void write(std::span<const std::uint8_t> bytes);

  // Writes out the rest, syncs the file (unless caller_syncs) and closes it,
  // so that many outputs can be finished on other threads before they are
  // committed. Not needed before commit(), which does it itself. A failure
  // discards the output and throws.
  void complete();

  // Writes out the rest, syncs the file and renames it over the destination,
  // then syncs the directory. Throws DestinationExists when never_replace and
  // the name is taken (the output stays ready for retarget()); after any other
  // failure the output is discarded and the destination is as it was, except
  // when only the final sync of the directory failed (the new file is then in
  // place, its durability unknown).
  void commit();
  // The same, but returns false instead of throwing DestinationExists.
  bool try_commit();

  // Points a never_replace output at another name in the same directory,
  // keeping its content; for trying further names after try_commit() found
  // one taken. Throws std::invalid_argument for another directory.
  void retarget(std::string path);

  // Removes the temporary file (or closes the device); nothing is replaced.
  void discard() noexcept;

  const std::string& path() const { return path_; }
  // The file replaced: the path with its symbolic links followed.
  const std::string& destination() const { return destination_; }
  // True for a device or FIFO written in place.
  bool writes_directly() const { return direct_; }
  bool committed() const { return state_ == State::COMMITTED; }

 private:
  friend void commit_together(std::span<OutputFile> outputs);
  enum class State { OPEN, COMPLETE, COMMITTED, DISCARDED };

  void open_directly(const struct stat& info);
  void open_directory();
  void create_temporary(mode_t mode);
  void flush();
  void write_through(std::span<const std::uint8_t> bytes);
  void finish_writing(bool sync = true);
  bool move_into_place();
  void sync_directory();
  bool commit_in_place(bool sync_directory);
  [[noreturn]] void fail(int error, const char* action);

  std::string path_;
  std::string noun_;
  OutputOptions options_;
  std::string destination_;
  std::string name_;  // the destination's last component
  std::string temporary_name_;
  UniqueFd directory_fd_;
  bool directory_syncable_ = true;
  UniqueFd fd_;
  CleanupSlot cleanup_;
  bool direct_ = false;
  bool sync_device_ = false;
  bool failed_ = false;
  State state_ = State::OPEN;
  std::vector<std::uint8_t> buffer_;
};

// Commits outputs as one step: each is written out and closed without a sync
// of its own (unless complete() did that already), the file systems they are on are synced once
// (syncfs), then each is renamed into place and each directory synced once. With many small files
// this costs a few syncs instead of two per file. When a write or the sync fails, every output is
// discarded and no destination changes; when a rename fails (or a never_replace name is taken:
// DestinationExists), the outputs before it are in place and the rest are discarded.
void commit_together(std::span<OutputFile> outputs);

}  // namespace kelp
