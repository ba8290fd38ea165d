#include "cli/tool/image_input.hpp"
#include "cli/tool/tool_commands.hpp"
#include "kelp/reader_diff.hpp"

namespace kelp::tool {

int run_diff(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  const auto read = [&](const std::string& path, const std::optional<std::string>& key) {
    const ImageInput input = read_image_input(path, key);
    const std::string hint = verification_hint(input, path, key.has_value());
    if (!hint.empty()) err << hint << '\n';
    return read_content(input.view);
  };
  const Content before = read(options.image, options.key_a ? options.key_a : options.key);
  const Content after = read(options.other_image, options.key_b ? options.key_b : options.key);
  const auto changes = diff_content(before, after);
  if (options.format == "json") {
    write_diff_json(out, changes);
  } else {
    write_diff_text(out, changes);
  }
  return changes.empty() ? SUCCESS : FOUND;
}

}  // namespace kelp::tool
