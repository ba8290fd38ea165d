// map: the image as a page map in one HTML file. Its status is verify's: 1
// when the map shows violations, so that no script takes a damaged image
// for a sound one because a map of it was written.
#include "cli/tool/image_partition.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_files.hpp"
#include "io/file_identity.hpp"
#include "kelp/reader_map.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp::tool {

int run_map(const ToolOptions& options, std::ostream& /*out*/, std::ostream& err) {
  std::vector<RunInput> inputs{{"image", options.image}};
  if (options.key) inputs.push_back({"keys file", *options.key});
  refuse_inputs("map file", *options.output, inputs);
  ImagePartition input(options.image, options.key, options.partition);
  const std::string hint = input.hint();
  if (!hint.empty()) err << hint << '\n';
  const Content content = read_content(input.bytes());
  const std::vector<Finding> findings = verify_image(input.bytes());
  OutputStream html(*options.output, "map file");
  write_map_html(html, input.bytes(), content, findings);
  html.commit();
  return has_violation(findings) ? FOUND : SUCCESS;
}

}  // namespace kelp::tool
