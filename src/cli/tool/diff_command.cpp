#include "cli/tool/image_input.hpp"
#include "cli/tool/tool_commands.hpp"
#include "kelp/reader_diff.hpp"

namespace kelp::tool {

namespace {

// The content of one image; the image itself is let go before the next is read.
Content read_side(const std::string& path, const std::optional<std::string>& key,
                  std::ostream& err) {
  ImageInput input(path, key);
  const std::string hint = input.hint();
  if (!hint.empty()) err << hint << '\n';
  return read_content(input.bytes());
}

}  // namespace

int run_diff(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  const Content before = read_side(options.image, options.key_a ? options.key_a : options.key, err);
  const Content after =
      read_side(options.other_image, options.key_b ? options.key_b : options.key, err);
  std::size_t changes = 0;
  if (options.format == "json") {
    DiffJson json(out);
    changes = diff_content(before, after, [&](const ContentChange& c) { json.change(c); });
    json.finish();
  } else {
    DiffText text(out);
    changes = diff_content(before, after, [&](const ContentChange& c) { text.change(c); });
    text.finish();
  }
  return changes > 0 ? FOUND : SUCCESS;
}

}  // namespace kelp::tool
