/*
 * Replaces a directory in stages, through a state machine. It is IDLE until the first entry. It is
 * STAGED once a temporary directory beside the destination exists, or the old one has moved aside.
 * It is SWAPPED after swap_in(), COMMITTED after commit() or commit_with(), and DONE after
 * finish(). Throughout, the one CleanupSlot records the steps that undo what is on disk at that
 * moment; a published slot is changed only after being reopened under an InterruptBlock, then
 * published again. roll_back() runs those same recorded steps itself, which is why it acts only in
 * STAGED and SWAPPED.
 */
#include "io/output_directory.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "io/file_identity.hpp"
#include "io/input_stream.hpp"
#include "io/io_error.hpp"
#include "io/keys_file_guard.hpp"
#include "io/path_parts.hpp"
#include "io/temporary_name.hpp"
#include "io/tree_removal.hpp"
#include "kelp/format.hpp"

namespace kelp {

namespace {

constexpr mode_t NEW_DIRECTORY_MODE = 0777;  // narrowed by the umask
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr int CREATE_ATTEMPTS = 100;

using Kind = CleanupStep::Kind;

// Entries and the destination's last component must be single entries of one directory, since
// every rename and create here is relative to an open directory descriptor.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Renames within one directory, without replacing anything where the file
// system allows it; returns 0 or the errno.
int move_within(int directory_fd, const std::string& from, const std::string& to) {
  if (::renameat2(directory_fd, from.c_str(), directory_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // EINVAL or ENOSYS mean the file system or kernel lacks RENAME_NOREPLACE; any other errno is a
  // real failure and is returned as is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Without RENAME_NOREPLACE a rename replaces at most an empty directory.
  return ::renameat(directory_fd, from.c_str(), directory_fd, to.c_str()) == 0 ? 0 : errno;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that returns zero without an error is reported as EIO instead of being retried
    // forever.
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string resolved_directory(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  return real ? std::string(real.get()) : path;
}

}  // namespace

OutputDirectory::OutputDirectory(std::string path, std::string noun)
    : path_(std::move(path)), noun_(std::move(noun)) {
  check_path_text("cannot create", noun_, path_);
  if (path_.empty()) fail(ENOENT, "cannot create", path_);
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, "cannot replace", path_);
    // The old permission bits, set-id and sticky bits included (07777), are kept for the new
    // directory. Links are resolved so that the swap happens where the directory really is.
    old_exists_ = true;
    old_mode_ = info.st_mode & 07777;
    destination_ = resolved_directory(path_);
  } else if (errno == ENOENT) {
    destination_ = resolve_destination(path_, noun_);
  } else {
    fail(errno, "cannot create", path_);
  }
  name_ = name_part(destination_);
  // A last component that is empty, "." or ".." cannot be renamed within its parent, so it is
  // refused before anything is created.
  if (!is_plain_name(name_)) fail(EINVAL, "cannot create", path_);
}

OutputDirectory::~OutputDirectory() {
  // roll_back() does nothing in IDLE or DONE, so only an output left in STAGED or SWAPPED is
  // undone here.
  if (state_ == State::COMMITTED) {
    finish();
  } else {
    roll_back();
  }
}

std::string OutputDirectory::leftover_path() const {
  // aside_name_ is set once the old directory has moved (after an exchange it equals
  // staged_name_). Until then the staged directory is what can be left over.
  const std::string& name = aside_name_.empty() ? staged_name_ : aside_name_;
  return directory_part(destination_) + "/" + name;
}

void OutputDirectory::refuse_keys_files(std::span<const DirectoryFile> files) const {
  if (!old_exists_) return;
  namespace fs = std::filesystem;
  std::error_code error;
  // An error of the walk ends it quietly through `error`; only the files found up to then are
  // checked.
  for (fs::recursive_directory_iterator it(destination_, error), end; !error && it != end;
       it.increment(error)) {
    // symlink_status() does not follow links, so a link to a keys file is passed over.
    if (it->symlink_status(error).type() != fs::file_type::regular) continue;
    const fs::path relative = it->path().lexically_relative(destination_);
    const std::string shown = path_ + "/" + relative.string();
    try {
      refuse_keys_file(it->path().string(), noun_ + " " + quoted_path(path_) + " holds", shown);
    } catch (const KeysFileInTheWay&) {
      // The same bytes under the same name are not lost by the replacement.
      const auto again = std::find_if(files.begin(), files.end(), [&](const DirectoryFile& file) {
        // Only a top-level file can match: add() refuses names holding a slash, so a keys file
        // deeper in the old directory always rethrows.
        return file.name == relative.string();
      });
      if (again == files.end()) throw;
      std::vector<std::uint8_t> old = read_input(it->path().string(), noun_, KEYS_FILE_SIZE);
      // std::equal with both ranges also fails on a length difference; any difference rethrows the
      // refusal after the old bytes are wiped.
      const bool same =
          std::equal(old.begin(), old.end(), again->bytes.begin(), again->bytes.end());
      ::explicit_bzero(old.data(), old.size());
      if (!same) throw;
    }
  }
}

void OutputDirectory::open_parent() {
  // Opened once and kept until finish() or roll_back(), so every rename and every cleanup step act
  // on the same directory.
  if (parent_fd_.valid()) return;
  const std::string parent = directory_part(destination_);
  parent_fd_.reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd_.valid()) fail(errno, "cannot create", path_);
}

void OutputDirectory::stage() {
  open_parent();
  // Signals stay blocked until the slot is published, so the handler never sees the directory
  // without its slot or the slot half filled.
  const InterruptBlock block;
  cleanup_ = CleanupSlot::claim();
  int error = EEXIST;
  // Each attempt draws a new temporary name and records it in the slot before mkdirat creates it.
  // Only EEXIST tries again, up to CREATE_ATTEMPTS times.
  for (int attempt = 0; attempt < CREATE_ATTEMPTS && error == EEXIST; ++attempt) {
    staged_name_ = temporary_name_for(name_);
    const CleanupStep remove{Kind::remove_tree, staged_name_};
    cleanup_.fill(parent_fd_.get(), std::span(&remove, 1));
    error = ::mkdirat(parent_fd_.get(), staged_name_.c_str(), NEW_DIRECTORY_MODE) == 0 ? 0 : errno;
  }
  if (error != 0) {
    // Nothing was created: the slot is freed unpublished and the state stays IDLE.
    cleanup_.release();
    staged_name_.clear();
    fail(error, "cannot create", path_);
  }
  cleanup_.publish();
  // From here the directory exists and the published slot removes it. A later failure in this
  // method leaves STAGED, for roll_back() or the destructor. fchmod below ignores the umask, so
  // the old mode is copied exactly.
  state_ = State::STAGED;
  staged_fd_.reset(
      ::openat(parent_fd_.get(), staged_name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!staged_fd_.valid()) fail(errno, "cannot create", path_);
  // The new directory keeps the permissions of the one it replaces.
  if (old_exists_ && ::fchmod(staged_fd_.get(), old_mode_) != 0)
    fail(errno, "cannot create", path_);
}

void OutputDirectory::prepare_entry(const std::string& name) {
  // Entries are taken only before swap_in(); the first one stages the temporary directory.
  if (state_ != State::IDLE && state_ != State::STAGED) {
    throw std::logic_error("a file added to a directory output already swapped in");
  }
  if (!is_plain_name(name)) {
    throw std::invalid_argument("not a plain file name: " + quoted_path(name));
  }
  if (state_ == State::IDLE) stage();
}

void OutputDirectory::add_link(const std::string& name, const std::string& target) {
  prepare_entry(name);
  check_path_text("cannot create", "link to", target);
  if (::symlinkat(target.c_str(), staged_fd_.get(), name.c_str()) != 0) {
    fail(errno, "cannot create", "link", path_ + "/" + name);
  }
}

void OutputDirectory::add(const DirectoryFile& file) {
  prepare_entry(file.name);
  const std::string shown = path_ + "/" + file.name;
  // O_EXCL makes a name given twice, or one already taken by add_link(), fail with EEXIST instead
  // of overwriting. A partly written file stays in the staged directory until that directory is
  // removed.
  UniqueFd fd(::openat(staged_fd_.get(), file.name.c_str(),
                       O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, NEW_FILE_MODE));
  if (!fd.valid()) fail(errno, "cannot create", "file", shown);
  if (const int error = write_all(fd.get(), file.bytes); error != 0) {
    fail(error, "cannot write", "file", shown);
  }
  // close() is checked as well, since some file systems report a failed write only there.
  if (const int error = fd.close(); error != 0) fail(error, "cannot write", "file", shown);
}

void OutputDirectory::sync_staged() const {
  // One sync of the file system covers every staged file.
  if (::syncfs(staged_fd_.get()) != 0) fail(errno, "cannot write", path_);
  // EINVAL is taken as a file system that cannot sync a directory, not as a failure.
  if (::fsync(staged_fd_.get()) != 0 && errno != EINVAL) fail(errno, "cannot write", path_);
}

void OutputDirectory::record(std::span<const CleanupStep> steps) {
  cleanup_.fill(parent_fd_.get(), steps);
}

void OutputDirectory::swap_in() {
  if (state_ != State::IDLE && state_ != State::STAGED) {
    throw std::logic_error("a directory output swapped in twice");
  }
  // With no entries and no old directory, nothing exists to move, so the swap is empty and a
  // commit leaves the path absent.
  if (state_ == State::IDLE && !old_exists_) {
    state_ = State::SWAPPED;
    return;
  }
  try {
    if (state_ == State::STAGED) sync_staged();
    exchange_or_move();
  } catch (...) {
    // roll_back() runs whatever the slot records by then, which covers a failure at any point of
    // exchange_or_move().
    roll_back();
    throw;
  }
  // The renames are durable only once the parent directory is synced; a sync failure undoes them
  // like any other failure.
  if (::fsync(parent_fd_.get()) != 0 && errno != EINVAL) {
    const int error = errno;
    roll_back();
    fail(error, "cannot write", path_);
  }
  state_ = State::SWAPPED;
}

void OutputDirectory::exchange_or_move() {
  open_parent();
  const int parent = parent_fd_.get();
  const InterruptBlock block;
  if (state_ == State::IDLE) {
    // Nothing new: the old directory only moves aside.
    cleanup_ = CleanupSlot::claim();
    aside_name_ = temporary_name_for(name_);
    const CleanupStep back{Kind::rename, aside_name_, name_};
    record(std::span(&back, 1));
    if (const int error = move_within(parent, name_, aside_name_); error != 0) {
      cleanup_.release();
      aside_name_.clear();
      fail(error, "cannot replace", path_);
    }
    state_ = State::STAGED;  // what there is to undo is recorded in the slot
    cleanup_.publish();
    return;
  }
  // The slot published by stage() removes the staged tree. It is reopened so that the handler
  // cannot act while the names change.
  cleanup_.reopen();
  // Restores exactly what stage() published, for each failure below: the staged directory is still
  // under its name, and roll_back() removes it.
  const auto keep_staged = [&] {
    const CleanupStep remove{Kind::remove_tree, staged_name_};
    record(std::span(&remove, 1));
    cleanup_.publish();
  };
  if (!old_exists_) {
    if (const int error = move_within(parent, staged_name_, name_); error != 0) {
      keep_staged();
      fail(error, "cannot create", path_);
    }
    // Undo order: the new directory is renamed back to the staged name, then that tree is removed,
    // leaving the path empty as before.
    const CleanupStep steps[] = {{Kind::rename, name_, staged_name_},
                                 {Kind::remove_tree, staged_name_}};
    record(steps);
    cleanup_.publish();
    return;
  }
  // One atomic exchange. Afterwards staged_name_ holds the old directory and name_ the new one, so
  // aside_name_ takes the staged name.
  if (::renameat2(parent, staged_name_.c_str(), parent, name_.c_str(), RENAME_EXCHANGE) == 0) {
    aside_name_ = staged_name_;
    // Exchanging again restores both, and the staged name then holds the new directory for
    // removal.
    const CleanupStep steps[] = {{Kind::exchange, staged_name_, name_},
                                 {Kind::remove_tree, staged_name_}};
    record(steps);
    cleanup_.publish();
    return;
  }
  // EINVAL or ENOSYS lead to the two-rename path below; any other error leaves both directories
  // where they were.
  if (errno != EINVAL && errno != ENOSYS) {
    const int error = errno;
    keep_staged();
    fail(error, "cannot replace", path_);
  }
  // No exchange on this file system: the old directory moves aside first,
  // then the new one takes its name.
  aside_name_ = temporary_name_for(name_);
  if (const int error = move_within(parent, name_, aside_name_); error != 0) {
    aside_name_.clear();
    keep_staged();
    fail(error, "cannot replace", path_);
  }
  // If this second rename fails, the old directory is renamed back at once, unchecked, before the
  // slot reverts to the staged directory alone.
  if (const int error = move_within(parent, staged_name_, name_); error != 0) {
    ::renameat(parent, aside_name_.c_str(), parent, name_.c_str());
    aside_name_.clear();
    keep_staged();
    fail(error, "cannot replace", path_);
  }
  // Run in order. For name_ "v": first v→staged (the new directory), then aside→v (the old one),
  // then the staged tree is removed.
  const CleanupStep steps[] = {{Kind::rename, name_, staged_name_},
                               {Kind::rename, aside_name_, name_},
                               {Kind::remove_tree, staged_name_}};
  record(steps);
  cleanup_.publish();
}

void OutputDirectory::commit() {
  if (state_ != State::SWAPPED) throw std::logic_error("commit of a directory output not swapped");
  const InterruptBlock block;
  // No slot is held when swap_in() had nothing to move; otherwise it is reopened so that
  // keep_swap() can rewrite it.
  if (cleanup_.held()) cleanup_.reopen();
  keep_swap();
}

void OutputDirectory::commit_with(OutputFile& file) {
  if (state_ != State::SWAPPED) throw std::logic_error("commit of a directory output not swapped");
  const InterruptBlock block;
  // Signals stay blocked and the slot stays reopened across the file's commit and keep_swap(), so
  // an interruption lands before both or after both.
  if (cleanup_.held()) cleanup_.reopen();
  try {
    file.commit();
  } catch (...) {
    if (!file.committed()) {
      // roll_back() reopens the slot itself, and reopen() takes a published slot, so the slot is
      // published again first.
      if (cleanup_.held()) cleanup_.publish();
      roll_back();
      throw;
    }
    // Only the file's directory sync failed: the file is in place, and so
    // stays the directory it names.
    keep_swap();
    throw;
  }
  keep_swap();
}

void OutputDirectory::keep_swap() {
  // After a commit an interruption must not bring the old directory back, so the slot now only
  // removes it. With no old directory, nothing is left to undo.
  if (old_exists_) {
    const CleanupStep remove{Kind::remove_tree, aside_name_};
    record(std::span(&remove, 1));
    cleanup_.publish();
  } else {
    cleanup_.release();
  }
  staged_fd_.reset();
  state_ = State::COMMITTED;
}

int OutputDirectory::finish() noexcept {
  if (state_ != State::COMMITTED) return 0;
  int error = 0;
  if (old_exists_) {
    // ENOENT counts as removed, since nothing is left under the aside name.
    error = remove_tree(parent_fd_.get(), aside_name_.c_str());
    if (error == ENOENT) error = 0;
    ::fsync(parent_fd_.get());
  }
  // Freed only after the removal, so an interruption during it still finishes the removal through
  // the slot.
  cleanup_.release();
  parent_fd_.reset();
  state_ = State::DONE;
  return error;
}

void OutputDirectory::roll_back() noexcept {
  if (state_ != State::STAGED && state_ != State::SWAPPED) return;
  staged_fd_.reset();
  if (cleanup_.held()) {
    const InterruptBlock block;
    cleanup_.reopen();
    // Runs the recorded undo steps in this thread, as the handler would.
    cleanup_.run_and_release();
  }
  if (parent_fd_.valid()) ::fsync(parent_fd_.get());
  parent_fd_.reset();
  staged_name_.clear();
  aside_name_.clear();
  // Back to IDLE: a later add() stages a fresh temporary directory.
  state_ = State::IDLE;
}

void OutputDirectory::fail(int error, const char* action, const std::string& path) const {
  fail(error, action, noun_, path);
}

void OutputDirectory::fail(int error, const char* action, std::string_view noun,
                           const std::string& path) const {
  // The temporary directory went away with an interruption that ends the process.
  if (interrupt_cleanup_ending()) await_interrupt_end();
  throw_system_error(error, action, noun, path);
}

}  // namespace kelp
