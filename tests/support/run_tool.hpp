// Runs the real executables, kelp_partition_gen and kelp_partition_tool, for
// end-to-end tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image_bytes.hpp"

namespace kelp::test {

// Path of the generator, kelp_partition_gen.
std::string tool_path();
// Path of the reading tool, kelp_partition_tool.
std::string reader_tool_path();

struct RunResult {
  int status;  // exit status as the shell sees it (0..255)
  std::string out;
  std::string err;
};

// Runs the tool with `args` in `cwd`; `env` entries are set (an empty value unsets).
// `file_size_limit` caps the size of any file the tool writes: with
// `ignore_sigxfsz` writes beyond it fail, otherwise SIGXFSZ ends the tool;
// `memory_limit` caps its data segment and private mappings.
RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                   const std::map<std::string, std::string>& env = {},
                   std::optional<std::size_t> file_size_limit = std::nullopt,
                   std::optional<std::size_t> memory_limit = std::nullopt,
                   bool ignore_sigxfsz = true);

// The tool (or the executable at `program`) started in the background with
// `args` in `cwd`, its output discarded.
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& program = tool_path());
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  void signal(int number) const;
  // Waits for the tool to end: its exit status as the shell sees it (128 + signal).
  int wait();

 private:
  int pid_;
  bool waited_ = false;
};

// The same for the executable at `program` (tool_path() or reader_tool_path()).
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::map<std::string, std::string>& env = {},
                      std::optional<std::size_t> file_size_limit = std::nullopt,
                      std::optional<std::size_t> memory_limit = std::nullopt,
                      bool ignore_sigxfsz = true);

// kelp_partition_tool with `args` in `cwd`.
RunResult run_reader_tool(const std::vector<std::string>& args, const std::string& cwd);

// The same as run_program, with the descriptor `stdout_fd` (a pipe whose
// reader is gone, /dev/full) as standard output: `out` stays empty.
RunResult run_program_to(int stdout_fd, const std::string& program,
                         const std::vector<std::string>& args, const std::string& cwd,
                         std::optional<std::size_t> file_size_limit = std::nullopt,
                         bool ignore_sigxfsz = true);

// A fresh directory under /tmp, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file (creating its directories); returns its absolute path.
  std::string write(const std::string& name, const std::string& content) const;
  bool exists(const std::string& name) const;
  // The names in the directory `name` (the scratch directory itself by default), sorted.
  std::vector<std::string> names(const std::string& name = "") const;
  bool is_directory(const std::string& name) const;
  Bytes read(const std::string& name) const;
  // Every file under the directory `name` (the scratch directory itself by
  // default) by its path relative to it: its content, "->target" for a
  // symbolic link, and "" for a directory, whose path ends in "/".
  std::map<std::string, std::string> tree(const std::string& name = "") const;
  unsigned mode(const std::string& name) const;  // permission bits

 private:
  std::string path_;
};

// A refused run of kelp_partition_tool as a person sees it: `status`,
// nothing on standard output, exactly `err` on standard error, and `dir` as
// it was. Call under SCOPED_TRACE naming the case.
void expect_tool_refusal(const ScratchDir& dir, const std::vector<std::string>& args, int status,
                         const std::string& err);

// Runs a test step with `dir` as the working directory; `after_change` runs
// after every change of directory (to record it where code keeps it).
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir, std::function<void()> after_change = {});
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string previous_;
  std::function<void()> after_change_;
};

// Names of the temporary output files (*.tmp) left in `directory`.
std::vector<std::string> temporary_files(const std::string& directory);

// Every entry under `root`, files and directories, relative to it.
std::set<std::string> tree_of(const std::string& root);

// The generator's warning for an absolute file path given with an output
// directory.
std::string absolute_path_warning(const std::string& path);

}  // namespace kelp::test
