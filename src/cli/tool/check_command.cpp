// check: every problem of a CSV file at once, before the generator meets it.
#include "cli/common/run_end.hpp"
#include "cli/common/size_check.hpp"
#include "cli/tool/csv_findings.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_message.hpp"
#include "kelp/csv_check.hpp"

namespace kelp::tool {

int run_check(const ToolOptions& options, std::ostream& out, std::ostream& err) {
  CsvCheckOptions check{options.version == 1 ? FormatVersion::v1 : FormatVersion::v2, std::nullopt};
  if (options.size) {
    try {
      check.partition_size =
          static_cast<std::uint64_t>(page_budget_from_size(*options.size)) + PAGE_SIZE;
    } catch (const RunEnd& refused) {
      // The generator's words for the size, behind the tool's prefix and the option.
      write_message(err,
                    {Level::error, "", "--size " + *options.size + ": " + refused.message(), ""});
      return CANNOT_RUN;
    }
  }
  const CsvCheckResult result = check_csv(options.csv, check);
  if (options.format == "json") {
    write_check_json(out, options.csv, check, result);
  } else {
    write_check_text(out, result.findings);
  }
  if (has_error(result.findings)) return FOUND;
  return options.strict && !result.findings.empty() ? FOUND : SUCCESS;
}

}  // namespace kelp::tool
