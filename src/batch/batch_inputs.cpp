/*
 * Collects every existing input of a batch, keyed by the device and inode that stat reports, then
 * stats each output path the batch would write and throws OutputIsInput when one resolves to the
 * same file as an input. Keying by device and inode catches one file reached by two paths, through
 * a hard link or, since stat follows them, a symbolic link. inputs_of gathers the template, the
 * values table, the shared keys file and every file a "file" row reads. refuse_outputs_over_inputs
 * then tests each device's outputs, and the manifest last.
 */
#include "batch/batch_inputs.hpp"

#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <variant>

#include "batch/device_files.hpp"
#include "io/file_identity.hpp"
#include "io/io_error.hpp"

namespace kelp {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// The inputs that exist, by device and inode.
class InputFiles {
 public:
  // A path holding a NUL, which c_str would cut short, and a path that does not exist are skipped,
  // since neither can be the same file as an output. try_emplace keeps the first noun for a file
  // named twice, so the message names the earliest input.
  void add(std::string noun, const std::string& path) {
    struct stat info {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return;
    files_.try_emplace({info.st_dev, info.st_ino}, RunInput{std::move(noun), path});
  }

  void refuse(const std::string& noun, const std::string& output) const {
    struct stat info {};
    if (::stat(output.c_str(), &info) != 0) return;
    const auto found = files_.find({info.st_dev, info.st_ino});
    if (found != files_.end()) {
      throw OutputIsInput(noun, output, found->second.noun, found->second.path);
    }
  }

 private:
  // Ordered by the (device, inode) pair, so one entry stands for each distinct file.
  std::map<FileId, RunInput> files_;
};

InputFiles inputs_of(const BatchPlan& plan, const BatchOptions& options) {
  InputFiles inputs;
  inputs.add("template", plan.template_path);
  inputs.add("values table", plan.values_path);
  if (const auto* shared = std::get_if<SharedKey>(&options.encryption)) {
    inputs.add("keys file", shared->keys_file);
  }
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    const TemplateRow& row = plan.rows[r];
    if (!row.reads_file()) continue;
    // Gives no column when the match has fewer entries than there are template rows, instead of
    // reading past its end.
    const auto column =
        r < plan.match.column_of_row.size() ? plan.match.column_of_row[r] : std::nullopt;
    if (!column) {
      // A row with no column reads its own value, taken as written and not resolved against the
      // values table's directory.
      if (row.value) inputs.add("file the template's row `" + row.key + "` reads", *row.value);
      continue;
    }
    for (const DeviceRow& device : plan.table.devices) {
      const auto field = device.field(*column);
      // Missing and empty fields are skipped, as write_device_rows skips them, so only files a
      // device actually reads count as inputs.
      if (!field || field->empty()) continue;
      inputs.add("file of column " + shown(plan.column_name(*column)) + " at line " +
                     std::to_string(device.line()),
                 table_file(plan.values_path, *field));
    }
  }
  return inputs;
}

}  // namespace

// The first collision found throws, so at most one is reported.
void refuse_outputs_over_inputs(const BatchPlan& plan, const BatchOptions& options) {
  const InputFiles inputs = inputs_of(plan, options);
  const auto& directory = options.output_directory;
  for (const DeviceRow& device : plan.table.devices) {
    const std::string_view id = plan.id_of(device);
    // No safe output name can be formed from such an identifier, so there is nothing to compare.
    if (unsafe_identifier(id, options.prefix)) continue;
    inputs.refuse("image file", in_directory(directory, image_name(options.prefix, id)));
    if (options.hex_address) {
      inputs.refuse("Intel HEX file", in_directory(directory, hex_name(options.prefix, id)));
    }
    if (std::holds_alternative<KeyPerDevice>(options.encryption)) {
      inputs.refuse("keys file", in_directory(directory, keys_name(options.prefix, id)));
    }
  }
  inputs.refuse("manifest",
                in_directory(directory, manifest_name(options.prefix, options.manifest_format)));
}

}  // namespace kelp
