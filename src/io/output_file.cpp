/*
 * Writes one output either through a temporary file beside its destination, renamed into place on
 * commit, or straight into an existing device or FIFO. The constructor settles the destination,
 * checks an existing file for a keys file, opens its directory, and creates the temporary with a
 * published slot. write() buffers, finish_writing() flushes, syncs and closes, and
 * commit_in_place() renames and frees the slot. The state runs OPEN, COMPLETE, COMMITTED, or goes
 * to DISCARDED from before COMMITTED. discard(), at the latest in the destructor, unlinks the
 * temporary. commit_together() commits several outputs with one sync per file system and per
 * directory.
 */
#include "io/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "io/file_identity.hpp"
#include "io/io_error.hpp"
#include "io/keys_file_guard.hpp"
#include "io/no_replace_rename.hpp"
#include "io/path_parts.hpp"
#include "io/temporary_name.hpp"

namespace kelp {

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask, as for any new file
constexpr mode_t SECRET_MODE = 0600;
constexpr int CREATE_ATTEMPTS = 100;
bool names_a_directory(const std::string& name) {
  return name.empty() || name == "." || name == "..";
}

}  // namespace

OutputFile::OutputFile(std::string path, std::string noun, OutputOptions options)
    : path_(std::move(path)), noun_(std::move(noun)), options_(options), destination_(path_) {
  check_path_text("cannot create", noun_, path_);
  if (path_.empty()) fail(ENOENT, "cannot create");
  Destination located{path_, false, {}};
  // With never_replace the path is used as given and counted as absent: the final rename never
  // replaces, so nothing there needs checking.
  if (!options_.never_replace) {
    if (const int error = locate_destination(path_, located); error != 0) {
      fail(error, "cannot create");
    }
  }
  destination_ = located.path;
  if (located.exists && S_ISDIR(located.info.st_mode)) fail(EISDIR, "cannot create");
  // An existing destination that is neither a directory nor regular (a device, a FIFO) is written
  // in place, with no temporary and no slot.
  if (located.exists && !S_ISREG(located.info.st_mode)) {
    open_directly(located.info);
    return;
  }
  name_ = name_part(destination_);
  if (names_a_directory(name_)) fail(EISDIR, "cannot create");
  // Only an existing destination can be a keys file; move_into_place() checks again right before
  // the rename.
  if (located.exists) refuse_keys_file(destination_, noun_, path_);
  open_directory();
  // A replaced file keeps its permission bits (0777 mask, no set-id or sticky bits), copied
  // exactly since fchmod ignores the umask. A secret output gets 0600 whatever was there.
  const bool keep_mode = located.exists && !options_.secret;
  create_temporary(options_.secret ? SECRET_MODE : NEW_FILE_MODE);
  if (keep_mode && ::fchmod(fd_.get(), located.info.st_mode & 0777) != 0) {
    const int error = errno;
    // The temporary already exists, so it is removed before the error is thrown.
    discard();
    fail(error, "cannot create");
  }
}

OutputFile::~OutputFile() {
  discard();
}

// The moved-from object becomes DISCARDED, so its destructor neither unlinks the temporary nor
// frees the slot that now belongs here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      noun_(std::move(other.noun_)),
      options_(other.options_),
      destination_(std::move(other.destination_)),
      name_(std::move(other.name_)),
      temporary_name_(std::move(other.temporary_name_)),
      directory_fd_(std::move(other.directory_fd_)),
      directory_syncable_(other.directory_syncable_),
      fd_(std::move(other.fd_)),
      cleanup_(std::move(other.cleanup_)),
      direct_(other.direct_),
      sync_device_(other.sync_device_),
      failed_(other.failed_),
      state_(std::exchange(other.state_, State::DISCARDED)),
      buffer_(std::move(other.buffer_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The temporary and slot held here are dropped before the other's are taken over.
    discard();
    path_ = std::move(other.path_);
    noun_ = std::move(other.noun_);
    options_ = other.options_;
    destination_ = std::move(other.destination_);
    name_ = std::move(other.name_);
    temporary_name_ = std::move(other.temporary_name_);
    directory_fd_ = std::move(other.directory_fd_);
    directory_syncable_ = other.directory_syncable_;
    fd_ = std::move(other.fd_);
    cleanup_ = std::move(other.cleanup_);
    direct_ = other.direct_;
    sync_device_ = other.sync_device_;
    failed_ = other.failed_;
    state_ = std::exchange(other.state_, State::DISCARDED);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

void OutputFile::open_directly(const struct stat& info) {
  // No O_TRUNC: a device keeps its size; a FIFO waits here for its reader.
  fd_.reset(::open(destination_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd_.valid()) fail(errno, "cannot open");
  direct_ = true;
  // Block devices are the only direct outputs that finish_writing() fsyncs.
  sync_device_ = S_ISBLK(info.st_mode);
}

void OutputFile::open_directory() {
  const std::string directory = directory_part(destination_);
  directory_fd_.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An O_PATH descriptor still serves openat() and renameat(), but not fsync(), hence
  // directory_syncable_.
  if (!directory_fd_.valid() && errno == EACCES) {
    // A directory that may be written but not listed still takes the file;
    // it only cannot be synced.
    directory_fd_.reset(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    directory_syncable_ = false;
  }
  if (!directory_fd_.valid()) fail(errno, "cannot create");
}

void OutputFile::create_temporary(mode_t mode) {
  const InterruptBlock block;
  cleanup_ = CleanupSlot::claim();
  // The slot names each attempt before openat creates the file, and signals stay blocked until it
  // is published. Only EEXIST draws another name, up to CREATE_ATTEMPTS.
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    temporary_name_ = temporary_name_for(name_);
    cleanup_.fill(directory_fd_.get(), temporary_name_);
    fd_.reset(::openat(directory_fd_.get(), temporary_name_.c_str(),
                       O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
    if (fd_.valid()) {
      cleanup_.publish();
      return;
    }
    if (errno != EEXIST) break;
  }
  // errno is still that of the last openat: EEXIST after every attempt collided, or else the error
  // that ended the loop.
  const int error = errno;
  temporary_name_.clear();
  cleanup_.release();
  fail(error, "cannot create");
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (state_ != State::OPEN) throw std::logic_error("write to a finished output file");
  // Flushing first keeps bytes in order. Example with a buffer size B: 10 bytes buffered plus B-5
  // arriving exceed B, so the 10 go out and the B-5 are buffered.
  if (buffer_.size() + bytes.size() > OUTPUT_BUFFER_SIZE) flush();
  // A write of at least B bytes skips the buffer entirely, after the flush.
  if (bytes.size() >= OUTPUT_BUFFER_SIZE) return write_through(bytes);
  if (buffer_.capacity() < OUTPUT_BUFFER_SIZE) buffer_.reserve(OUTPUT_BUFFER_SIZE);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::flush() {
  if (buffer_.empty()) return;
  write_through(buffer_);
  buffer_.clear();
}

void OutputFile::write_through(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // failed_ stays set: what reached the file is unknown, so complete() and every commit refuse
      // it.
      failed_ = true;
      // A write that takes nothing without an error would loop forever.
      fail(written < 0 ? errno : EIO, "cannot write");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void OutputFile::commit() {
  // false comes only from a never_replace output whose name was taken.
  if (!try_commit()) throw DestinationExists(describe_file("cannot create", noun_, path_));
}

void OutputFile::complete() {
  if (state_ != State::OPEN) throw std::logic_error("completion of a finished output file");
  if (failed_) throw std::logic_error("completion of an output file whose write failed");
  try {
    // With caller_syncs the fsync is left to the caller.
    finish_writing(!options_.caller_syncs);
  } catch (...) {
    discard();
    throw;
  }
}

// Any failure discards the temporary, but a taken name (false) does not, so retarget() and another
// commit remain possible.
bool OutputFile::try_commit() {
  if (failed_) throw std::logic_error("commit of an output file whose write failed");
  if (state_ == State::COMMITTED || state_ == State::DISCARDED) {
    throw std::logic_error("commit of a finished output file");
  }
  try {
    if (state_ == State::OPEN) finish_writing();
    return commit_in_place(true);
  } catch (...) {
    discard();
    throw;
  }
}

bool OutputFile::commit_in_place(bool sync_directory_now) {
  if (!direct_ && !move_into_place()) return false;
  state_ = State::COMMITTED;
  // Freed right after the rename: the file now stands under its final name and must not be removed
  // by the handler.
  cleanup_.release();
  // commit_together() passes false so that each directory is synced once, after all renames.
  if (sync_directory_now) {
    sync_directory();
    directory_fd_.reset();
  }
  return true;
}

void OutputFile::finish_writing(bool sync) {
  flush();
  // Assigning {} frees the buffer's memory, not only its contents.
  buffer_ = {};
  // Regular temporaries and block devices are fsync'ed; FIFOs and character devices are not.
  if (sync && (!direct_ || sync_device_) && ::fsync(fd_.get()) != 0) fail(errno, "cannot write");
  if (const int error = fd_.close(); error != 0) fail(error, "cannot write");
  state_ = State::COMPLETE;
}

bool OutputFile::move_into_place() {
  const int directory = directory_fd_.get();
  const char* from = temporary_name_.c_str();
  if (options_.never_replace) {
    const int error = rename_without_replacing(directory, from, name_.c_str());
    // The temporary and its slot stay for a later retarget() and commit.
    if (error == EEXIST) return false;
    if (error != 0) fail(error, "cannot create");
  } else {
    // Checked again at the last moment: a keys file may have come meanwhile.
    refuse_keys_file(destination_, noun_, path_);
    // renameat replaces the destination atomically: a reader sees the old file or the new one,
    // never a mix.
    if (::renameat(directory, from, directory, name_.c_str()) != 0) fail(errno, "cannot replace");
  }
  // Cleared so that discard() can no longer unlink a name that is now the final file.
  temporary_name_.clear();
  return true;
}

void OutputFile::sync_directory() {
  if (!directory_fd_.valid() || !directory_syncable_) return;
  // Some file systems cannot sync a directory; the rename is then as durable as they make it.
  if (::fsync(directory_fd_.get()) != 0 && errno != EINVAL) fail(errno, "cannot write");
}

void OutputFile::retarget(std::string path) {
  if (!options_.never_replace) throw std::logic_error("retarget of an output that replaces");
  if (state_ == State::COMMITTED || state_ == State::DISCARDED) {
    throw std::logic_error("retarget of a finished output file");
  }
  check_path_text("cannot create", noun_, path);
  std::string name = name_part(path);
  if (names_a_directory(name)) throw_system_error(EISDIR, "cannot create", noun_, path);
  struct stat here {
  }, there{};
  // The rename runs relative to directory_fd_, so the new path must name that very directory (same
  // device and inode). "out/a" to "out/b" passes; to "other/b" it passes only if "other" reaches
  // "out".
  if (::fstat(directory_fd_.get(), &here) != 0 ||
      ::stat(directory_part(path).c_str(), &there) != 0 || here.st_dev != there.st_dev ||
      here.st_ino != there.st_ino) {
    throw std::invalid_argument("retarget of " + quoted_path(path_) + " to " + quoted_path(path) +
                                " outside its directory");
  }
  path_ = std::move(path);
  // Taken as given, as the constructor does for never_replace outputs.
  destination_ = path_;
  name_ = std::move(name);
}

void OutputFile::discard() noexcept {
  if (state_ == State::COMMITTED || state_ == State::DISCARDED) return;
  fd_.reset();
  // A direct output has no temporary name, so what was written to its device or FIFO stays.
  if (!temporary_name_.empty()) ::unlinkat(directory_fd_.get(), temporary_name_.c_str(), 0);
  // Freed only now, so that an interruption before the unlink still removes the file.
  cleanup_.release();
  temporary_name_.clear();
  directory_fd_.reset();
  buffer_ = {};
  state_ = State::DISCARDED;
}

void OutputFile::fail(int error, const char* action) {
  // The temporary file went away with an interruption that ends the process.
  if (interrupt_cleanup_ending()) await_interrupt_end();
  throw_system_error(error, action, noun_, path_);
}

namespace {

// The device and inode of an open directory, to sync each one once.
std::pair<dev_t, ino_t> identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {0, 0};
  return {info.st_dev, info.st_ino};
}

}  // namespace

void commit_together(std::span<OutputFile> outputs) {
  std::vector<std::pair<dev_t, ino_t>> synced;
  try {
    // First pass: every output must be unfailed. Open ones are flushed and closed without an
    // fsync, which the syncfs below stands in for.
    for (OutputFile& output : outputs) {
      if (output.failed_) throw std::logic_error("commit of an output file whose write failed");
      if (output.state_ == OutputFile::State::OPEN) output.finish_writing(false);
    }
    std::vector<dev_t> file_systems;
    for (OutputFile& output : outputs) {
      if (output.direct_) continue;
      const auto [device, inode] = identity_of(output.directory_fd_.get());
      if (std::find(file_systems.begin(), file_systems.end(), device) != file_systems.end()) {
        continue;
      }
      file_systems.push_back(device);
      // One syncfs per device writes out the data of every temporary on that file system; direct
      // outputs get no sync here.
      if (::syncfs(output.directory_fd_.get()) != 0) output.fail(errno, "cannot write");
    }
  } catch (...) {
    // Before any rename, a failure discards every output, so none is committed.
    for (OutputFile& output : outputs) output.discard();
    throw;
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    OutputFile& output = outputs[i];
    try {
      if (!output.commit_in_place(false)) {
        throw DestinationExists(describe_file("cannot create", output.noun_, output.path_));
      }
    } catch (...) {
      // Outputs before i are already committed and stay, and discard() does nothing on them. From
      // i on, each temporary is removed.
      for (std::size_t rest = i; rest < outputs.size(); ++rest) outputs[rest].discard();
      throw;
    }
  }
  for (OutputFile& output : outputs) {
    if (!output.directory_fd_.valid()) continue;
    // Each directory, by device and inode, is synced once however many outputs it holds. A sync
    // failure throws with every file already renamed into place.
    const auto directory = identity_of(output.directory_fd_.get());
    if (std::find(synced.begin(), synced.end(), directory) == synced.end()) {
      synced.push_back(directory);
      output.sync_directory();
    }
    output.directory_fd_.reset();
  }
}

}  // namespace kelp
