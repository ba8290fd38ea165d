/*
 * Runs the tool binaries as child processes for tests. run_with forks, points the child's stdout
 * and stderr at pipes, and applies the working directory, resource limits and environment changes
 * in the child before exec. The parent then drains both pipes before waiting for the exit status.
 * BackgroundRun keeps a child running with its output discarded until it is signalled or waited
 * for, and kills it in the destructor otherwise. ScratchDir owns a temporary directory with file
 * and tree inspection; InDirectory switches the working directory for a scope.
 */
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kelp::test {

namespace {

// Reads both pipes together until each reaches end of file, so a child that fills one pipe while
// the other is being read cannot stall.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // A read of 0 or an error closes that end; its fd becomes -1, which poll ignores from then
      // on.
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Replaces the (forked) process by `program`; never returns.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args) {
  // argv[0] is the program path, followed by the arguments and the terminating null that execv
  // needs; exit status 127 follows only if execv returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

std::string tool_path() {
  return KELP_BINARY;
}

std::string reader_tool_path() {
  return KELP_TOOL_BINARY;
}

RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                   const std::map<std::string, std::string>& env,
                   std::optional<std::size_t> file_size_limit,
                   std::optional<std::size_t> memory_limit, bool ignore_sigxfsz) {
  return run_program(tool_path(), args, cwd, env, file_size_limit, memory_limit, ignore_sigxfsz);
}

RunResult run_reader_tool(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(reader_tool_path(), args, cwd);
}

namespace {

// Runs `program`; its standard output goes to `stdout_fd`, or is captured
// when that is -1.
RunResult run_with(int stdout_fd, const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::map<std::string, std::string>& env,
                   std::optional<std::size_t> file_size_limit,
                   std::optional<std::size_t> memory_limit, bool ignore_sigxfsz) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  if (stdout_fd >= 0) {
    // Nothing is captured: the pipe ends at once for the reader.
    ::close(out_pipe[1]);
    // The child's stdout becomes a duplicate of stdout_fd. The parent still closes this end after
    // fork, so its read end sees end of file as soon as the child's copy closes.
    out_pipe[1] = ::dup(stdout_fd);
  }
  const pid_t child = ::fork();
  // In the child, stdout and stderr go to the pipe write ends, and the read ends are closed.
  if (child == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // A failed chdir exits with 127, like a failed exec.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (file_size_limit) {
      // A write beyond the limit then fails with EFBIG instead of raising SIGXFSZ.
      if (ignore_sigxfsz) std::signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limits are set equal, so the child cannot raise them.
      const rlimit limit{*file_size_limit, *file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (memory_limit) {
      const rlimit limit{*memory_limit, *memory_limit};
      ::setrlimit(RLIMIT_DATA, &limit);
    }
    for (const auto& [name, value] : env) {
      // An empty value removes the variable instead of setting it to an empty string.
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    exec_program(program, args);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result{};
  // Draining before waitpid keeps a child that is blocked on a full pipe from deadlocking with the
  // parent.
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal reports 128 plus the signal number; for example, SIGKILL (9) gives
  // 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::map<std::string, std::string>& env,
                      std::optional<std::size_t> file_size_limit,
                      std::optional<std::size_t> memory_limit, bool ignore_sigxfsz) {
  // -1 selects capturing the child's stdout.
  return run_with(-1, program, args, cwd, env, file_size_limit, memory_limit, ignore_sigxfsz);
}

RunResult run_program_to(int stdout_fd, const std::string& program,
                         const std::vector<std::string>& args, const std::string& cwd,
                         std::optional<std::size_t> file_size_limit, bool ignore_sigxfsz) {
  // No environment changes and no memory limit.
  return run_with(stdout_fd, program, args, cwd, {}, file_size_limit, std::nullopt, ignore_sigxfsz);
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& program) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // A background child's stdout and stderr both go to /dev/null.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    exec_program(program, args);
  }
}

BackgroundRun::~BackgroundRun() {
  // A child that was never waited for is killed and reaped here so it does not outlive the test.
  if (waited_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void BackgroundRun::signal(int number) const {
  ::kill(pid_, number);
}

int BackgroundRun::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Marks the child as reaped, so the destructor neither signals nor waits on it again.
  waited_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the XXXXXX in place, and pattern then holds the created path.
  char pattern[] = "/tmp/kelp_test_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Gives the top directory full permissions before removal so that a restriction set by a test
  // does not stop remove_all; errors are ignored so the destructor does not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  // Creates missing parent directories, so the name may include subdirectories.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat info {};
  // Uses lstat, so a symlink counts as existing even when its target does not.
  return ::lstat((path_ + "/" + name).c_str(), &info) == 0;
}

InDirectory::InDirectory(const std::string& dir, std::function<void()> after_change)
    : previous_(std::filesystem::current_path()), after_change_(std::move(after_change)) {
  std::filesystem::current_path(dir);
  // after_change runs after each switch, both on entering the directory and on restoring the
  // previous one.
  if (after_change_) after_change_();
}

InDirectory::~InDirectory() {
  std::filesystem::current_path(previous_);
  if (after_change_) after_change_();
}

std::vector<std::string> temporary_files(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

std::set<std::string> tree_of(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    entries.insert(std::filesystem::relative(e.path(), root).string());
  }
  return entries;
}

std::string absolute_path_warning(const std::string& path) {
  return "\nWarning: `" + path +
         "` \n\t==> absolute path given so outdir is ignored for this file.\n";
}

std::vector<std::string> ScratchDir::names(const std::string& name) const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_ + "/" + name)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted because directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

bool ScratchDir::is_directory(const std::string& name) const {
  return std::filesystem::is_directory(path_ + "/" + name);
}

Bytes ScratchDir::read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

std::map<std::string, std::string> ScratchDir::tree(const std::string& name) const {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(path_) / name;
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    // Symlinks are tested first and not followed, and are recorded as "->target". Directories get
    // a trailing slash and empty content, and files map to their bytes.
    if (entry.is_symlink()) {
      tree[relative] = "->" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

unsigned ScratchDir::mode(const std::string& name) const {
  struct stat info {};
  if (::stat((path_ + "/" + name).c_str(), &info) != 0) throw std::runtime_error("stat " + name);
  // Keeps only the permission, setuid, setgid and sticky bits.
  return info.st_mode & 07777;
}

// A refusal means the given status and stderr, no stdout, and a scratch tree unchanged in names,
// contents and link targets.
void expect_tool_refusal(const ScratchDir& dir, const std::vector<std::string>& args, int status,
                         const std::string& err) {
  const auto before = dir.tree();
  const RunResult run = run_reader_tool(args, dir.path());
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(dir.tree(), before);
}

}  // namespace kelp::test
