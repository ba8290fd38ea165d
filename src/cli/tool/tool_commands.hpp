// The commands of kelp_partition_tool. Each reads its inputs, calls the
// reader and writes to `out` (standard output) and `err` (standard error);
// each returns the exit status. Failures to do the work throw ToolError.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/common/exit_status.hpp"
#include "cli/tool/image_partition.hpp"

namespace kelp::tool {

struct ToolOptions {
  std::string image;                    // the image (diff: the first image)
  std::string other_image;              // diff: the second image
  std::optional<std::string> key;       // keys file for the image(s)
  std::optional<std::string> key_a;     // diff: keys file of the first image alone
  std::optional<std::string> key_b;     // diff: keys file of the second image alone
  PartitionOptions partition;           // where the image(s) lie in their files
  PartitionOptions partition_a;         // diff: the first image's alone
  PartitionOptions partition_b;         // diff: the second image's alone
  std::string format = "text";          // dump, verify, diff: text or json; export: csv or json
  std::optional<std::string> output;    // export, deps, map: the file to write
  std::string csv;                      // size, deps, check: the CSV file
  int version = 2;                      // size, check: the format version
  std::string target;                   // deps: the image the CSV file makes
  std::optional<std::string> link_dir;  // deps: name the files by links in this directory
  std::optional<std::string> size;      // check: the partition size the rows must fit
  bool strict = false;                  // check: warnings fail too
};

int run_dump(const ToolOptions& options, std::ostream& out, std::ostream& err);
int run_verify(const ToolOptions& options, std::ostream& out, std::ostream& err);
int run_export(const ToolOptions& options, std::ostream& out, std::ostream& err);
int run_diff(const ToolOptions& options, std::ostream& out, std::ostream& err);
int run_size(const ToolOptions& options, std::ostream& out, std::ostream& err);
int run_deps(const ToolOptions& options, std::ostream& out, std::ostream& err);
int run_check(const ToolOptions& options, std::ostream& out, std::ostream& err);
int run_map(const ToolOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kelp::tool
