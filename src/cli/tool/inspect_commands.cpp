// dump and verify: the image as it is, and what is wrong with it. Both read
// the image a page at a time.
#include "cli/tool/image_partition.hpp"
#include "cli/tool/tool_commands.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_report.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp::tool {

namespace {

void warn(const ImagePartition& input, std::ostream& err) {
  const std::string hint = input.hint();
  if (!hint.empty()) err << hint << '\n';
}

}  // namespace

// An image of which nothing verifies is dumped all the same, with the
// warning: its pages, states and sequence numbers are there to see.
int run_dump(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  ImagePartition input(options.image, options.key, options.partition);
  warn(input, err);
  const Content content = read_content(input.bytes());
  if (options.format == "json") {
    write_dump_json(out, input.bytes(), content, input.partition_offset());
  } else {
    write_dump_text(out, input.bytes(), content, input.partition_offset());
  }
  return SUCCESS;
}

// An image of which nothing verifies has its violations reported, with the
// warning that names the likely cause.
int run_verify(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  ImagePartition input(options.image, options.key, options.partition);
  warn(input, err);
  if (options.format == "json") {
    // The document gives the counts before the findings: a first run counts.
    FindingCount count;
    verify_image(input.bytes(), {}, count);
    FindingsJson json(out, input.bytes(), count, input.partition_offset());
    verify_image(input.bytes(), {}, json);
    json.finish();
    return count.violations > 0 ? FOUND : SUCCESS;
  }
  FindingsText text(out, input.partition_offset());
  verify_image(input.bytes(), {}, text);
  text.finish();
  return text.count().violations > 0 ? FOUND : SUCCESS;
}

}  // namespace kelp::tool
