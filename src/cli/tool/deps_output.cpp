/*
 * Writes the rule of deps to a depfile or to standard output. It can also fill a link directory
 * with one entry per file, named 1, 2 and so on, which the rule then names in place of the files.
 * Every refusal comes before anything is created: an output or link directory that is an input, a
 * link directory holding an input, the two being the same file, or a name the rule cannot hold.
 * The depfile is then written, the links added, and the two committed together.
 */
#include "cli/tool/deps_output.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "cli/tool/tool_files.hpp"
#include "io/file_identity.hpp"
#include "io/io_error.hpp"
#include "io/output_directory.hpp"

namespace kelp::tool {

namespace {

std::vector<RunInput> inputs_of(const RuleFile& target, const std::vector<RuleFile>& files) {
  std::vector<RunInput> inputs{{target.what, target.path}};
  for (const RuleFile& file : files) inputs.push_back({file.what, file.path});
  return inputs;
}

// The link that stands for the file at `index` (from 0): "<directory>/<index + 1>".
std::string link_path(const std::string& directory, std::size_t index) {
  // Index 0 gives "<directory>/1".
  return (std::filesystem::path(directory) / std::to_string(index + 1)).string();
}

// The files as the rule names them: by their links when there is a link
// directory.
std::vector<RuleFile> named_files(const std::vector<RuleFile>& files,
                                  const std::optional<std::string>& link_dir) {
  // Without a link directory, the rule names the files themselves.
  if (!link_dir) return files;
  std::vector<RuleFile> named;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A refusal in rule_path then names the link, not the file it stands for.
    named.push_back({"link to the " + files[i].what, link_path(*link_dir, i)});
  }
  return named;
}

}  // namespace

int write_deps(const RuleFile& target, const std::vector<RuleFile>& files,
               const ToolOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<RunInput> inputs = inputs_of(target, files);
  if (options.output) refuse_inputs("depfile", *options.output, inputs);
  if (options.link_dir) {
    refuse_inputs("link directory", *options.link_dir, inputs);
    refuse_inputs_within("link directory", *options.link_dir, inputs);
    if (options.output && is_same_file(*options.output, *options.link_dir)) {
      throw ToolError("the depfile and the link directory are both " +
                      quoted_path(*options.output));
    }
  }
  // Every refusal of a name or a destination comes before anything is made.
  const std::string rule = make_rule(target, named_files(files, options.link_dir));
  std::optional<OutputDirectory> links;
  if (options.link_dir) links.emplace(*options.link_dir, "link directory");
  std::optional<OutputFile> depfile;
  if (options.output) {
    depfile.emplace(output_file_for(*options.output, "depfile"));
    depfile->write(bytes_of(rule));
  }
  if (links) {
    make_parent_directories(*options.link_dir);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string absolute =
          std::filesystem::absolute(files[i].path).lexically_normal().string();
      links->add_link(std::to_string(i + 1), absolute);
    }
    links->swap_in();
    if (depfile) {
      // With both a depfile and links, the two are committed together rather than one after the
      // other.
      links->commit_with(*depfile);
    } else {
      links->commit();
    }
    warn_of_leftover(*links, err);
  } else if (depfile) {
    depfile->commit();
  }
  // Without --output, the rule goes to `out` only after any links have been committed.
  if (!options.output) out << rule;
  return SUCCESS;
}

}  // namespace kelp::tool
