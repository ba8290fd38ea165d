// dump and verify: the image as it is, and what is wrong with it.
#include "cli/tool/image_input.hpp"
#include "cli/tool/tool_commands.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_report.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp::tool {

namespace {

ImageInput read_with_hint(const std::string& path, const std::optional<std::string>& key,
                          std::ostream& err) {
  ImageInput input = read_image_input(path, key);
  const std::string hint = verification_hint(input, path, key.has_value());
  if (!hint.empty()) err << hint << '\n';
  return input;
}

}  // namespace

int run_dump(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  const ImageInput input = read_with_hint(options.image, options.key, err);
  const Content content = read_content(input.view);
  if (options.format == "json") {
    write_dump_json(out, input.view, content);
  } else {
    write_dump_text(out, input.view, content);
  }
  return SUCCESS;
}

int run_verify(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  const ImageInput input = read_with_hint(options.image, options.key, err);
  const std::vector<Finding> findings = verify_image(input.view);
  if (options.format == "json") {
    write_findings_json(out, input.view, findings);
  } else {
    write_findings_text(out, findings);
  }
  return has_violation(findings) ? FOUND : SUCCESS;
}

}  // namespace kelp::tool
