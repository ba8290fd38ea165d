// diff: what differs in content between two images. It says "no
// differences" only about content it has read: an image of which no written
// entry verifies cannot be compared (status 2), and values that cannot be
// read are named on the error stream and keep the images from being called
// the same.
#include "cli/tool/image_partition.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_message.hpp"
#include "kelp/reader_diff.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp::tool {

namespace {

// One image's --offset-a/--length-a (or -b), each in place of the one for
// both images.
PartitionOptions side_partition(const PartitionOptions& side, const PartitionOptions& both) {
  PartitionOptions chosen = both;
  if (side.offset) {
    chosen.offset = side.offset;
    chosen.offset_name = side.offset_name;
  }
  if (side.length) {
    chosen.length = side.length;
    chosen.length_name = side.length_name;
  }
  return chosen;
}

// The content of one image; the image itself is let go before the next is read.
Content read_side(const std::string& path, const std::optional<std::string>& key,
                  const PartitionOptions& partition, std::ostream& err) {
  ImagePartition input(path, key, partition);
  input.require_content();
  Content content = read_content(input.bytes());
  for (const UnreadValue& unread : content.unread()) {
    write_message(err, {Level::warning,
                        place_in_image(path, unread.page, unread.entry, unread.key.str(),
                                       input.file_offset(unread.offset())),
                        "cannot read the value: " + unread.reason(), ""});
  }
  return content;
}

}  // namespace

int run_diff(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  const Content before = read_side(options.image, options.key_a ? options.key_a : options.key,
                                   side_partition(options.partition_a, options.partition), err);
  const Content after = read_side(options.other_image, options.key_b ? options.key_b : options.key,
                                  side_partition(options.partition_b, options.partition), err);
  const bool unread = !before.unread().empty() || !after.unread().empty();
  // Values were left unread: without a difference among the others, there is
  // nothing to show, and the images cannot be called the same.
  if (unread && diff_content(before, after, [](const ContentChange&) {}) == 0) {
    throw ToolError(
        "no difference in the values read, but not every value could be read: the "
        "images cannot be called the same");
  }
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
