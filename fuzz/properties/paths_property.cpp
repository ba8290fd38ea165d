// fuzz_paths: the input text through page_budget_from_size and the extension rule;
// nothing here touches the file system.
#include <optional>
#include <string>

#include "cli/common/paths.hpp"
#include "cli/common/run_end.hpp"
#include "cli/common/size_check.hpp"
#include "kelp/format.hpp"
#include "properties.hpp"

namespace kelp::fuzz {

namespace {

std::optional<std::int64_t> page_budget(const std::string& size) {
  try {
    return page_budget_from_size(size);
  } catch (const RunEnd& end) {
    if (end.message().empty()) property_failed("page_budget_from_size refused without a reason");
    return std::nullopt;
  }
}

// An accepted size gives a whole number of pages, at least three and at most
// the largest partition, and the same size written in decimal and
// hexadecimal, or with blanks around it, gives the same budget.
void expect_size_rule(const std::string& text) {
  const auto budget = page_budget(text);
  if (page_budget(" " + text + "\t") != budget) property_failed("blanks around the size matter");
  if (!budget) return;
  const auto size = static_cast<std::uint64_t>(*budget) + PAGE_SIZE;
  if (size % PAGE_SIZE != 0 || size < 3 * PAGE_SIZE || size > MAX_PARTITION_SIZE) {
    property_failed("accepted size " + std::to_string(size));
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(size));
  if (page_budget(std::to_string(size)) != budget || page_budget(hex) != budget) {
    property_failed("size " + std::to_string(size) + " reads differently in another base");
  }
}

// The extension is a suffix of the last path component that starts with its
// last dot, with something other than dots before it; a directory in front
// changes nothing.
void expect_extension_rule(const std::string& path) {
  const auto extension = extension_of(path);
  if (extension_of("dir/" + path) != extension) property_failed("a leading directory matters");
  if (has_bin_extension(path) != (extension == BIN_EXTENSION)) {
    property_failed("has_bin_extension disagrees with extension_of");
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  const bool has_stem = name.find_first_not_of('.') != std::string::npos;
  if (has_stem && !has_bin_extension(path + ".bin")) property_failed("appended .bin not seen");
  if (!extension) return;
  if (extension->front() != '.' || extension->find_first_of("./", 1) != std::string::npos ||
      !name.ends_with(*extension) ||
      name.substr(0, name.size() - extension->size()).find_first_not_of('.') == std::string::npos) {
    property_failed("extension `" + *extension + "` of `" + path + "`");
  }
}

}  // namespace

void run_paths(std::span<const std::uint8_t> input) {
  const std::string text(input.begin(), input.end());
  expect_size_rule(text);
  expect_extension_rule(text);
}

}  // namespace kelp::fuzz
