// fuzz_batch: the input as a batch's values table against a fixed template,
// through the whole check. Either the check refuses the table with problems
// that point into it, or every device gets a safe, unique identifier and an
// image that builds and is sound. Both files live in memory (memfd).
#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <string>

#include "batch/batch_check.hpp"
#include "batch/batch_plan.hpp"
#include "batch/device_files.hpp"
#include "io/unique_fd.hpp"
#include "kelp/image_builder.hpp"
#include "kelp/image_check.hpp"
#include "properties.hpp"

namespace kelp::fuzz {

namespace {

// A key in two namespaces, every encoding a table is likely to give.
constexpr std::string_view TEMPLATE =
    "key,type,encoding,value\n"
    "device,namespace,,\n"
    "serial,data,string,unset\n"
    "mac,data,hex2bin,000000000000\n"
    "count,data,u16,0\n"
    "radio,namespace,,\n"
    "mac,data,hex2bin,000000000000\n"
    "power,data,i8,0\n"
    "token,data,base64,AAAA\n"
    "note,data,binary,none\n";

class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes)
      : fd_(::memfd_create("kelp_fuzz_batch", MFD_CLOEXEC)) {
    if (!fd_.valid() ||
        ::write(fd_.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      property_failed("cannot make a memory file");
    }
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

 private:
  UniqueFd fd_;
};

// Lines as the line reader counts them: LF, CR LF or a lone CR ends one.
std::size_t line_count(std::span<const std::uint8_t> input) {
  std::size_t lines = 1;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n' || (input[i] == '\r' && (i + 1 == input.size() || input[i + 1] != '\n')))
      ++lines;
  }
  return lines;
}

void expect_problems_point_into_the_table(const std::vector<BatchProblem>& problems,
                                          const BatchOptions& options, std::size_t lines,
                                          std::size_t columns) {
  for (const BatchProblem& problem : problems) {
    if (problem.file != options.values_path) {
      property_failed("a problem outside the values table: " + to_string(problem));
    }
    if (problem.line > lines || problem.column > columns + 1 || problem.message.empty()) {
      property_failed("a problem beyond the table: " + to_string(problem));
    }
  }
}

void expect_devices_sound(const BatchPlan& plan, const BatchOptions& options) {
  std::set<std::string_view> ids;
  for (const DeviceRow& device : plan.table.devices) {
    const std::string_view id = plan.id_of(device);
    if (unsafe_identifier(id, options.prefix) || !ids.insert(id).second) {
      property_failed("an accepted identifier cannot name files once");
    }
    std::vector<std::uint8_t> image;
    MemorySink sink(image);
    ImageBuilder builder(sink, {options.partition_size, options.version, std::nullopt});
    write_device_rows(plan, device, builder);
    builder.finish();
    if (image.size() != options.partition_size || !check_image(image).empty()) {
      property_failed("an accepted device gives an unsound image");
    }
  }
}

}  // namespace

void run_batch_table(std::span<const std::uint8_t> input) {
  static const MemoryFile rows(
      {reinterpret_cast<const std::uint8_t*>(TEMPLATE.data()), TEMPLATE.size()});
  const MemoryFile values(input);
  BatchOptions options;
  options.template_path = rows.path();
  options.values_path = values.path();
  options.id_column = "id";
  options.output_directory = "/nonexistent/kelp_fuzz_batch";
  options.partition_size = 0x4000;
  options.jobs = 1;
  ProblemList problems;
  const BatchPlan plan = read_plan(options, problems);
  check_batch(plan, options, problems);
  std::size_t columns = plan.table.columns.size();
  for (const DeviceRow& device : plan.table.devices) {
    columns = std::max(columns, device.field_count());
  }
  const std::vector<BatchProblem> found = std::move(problems).sorted();
  expect_problems_point_into_the_table(found, options, line_count(input), columns);
  if (found.empty()) expect_devices_sound(plan, options);
}

}  // namespace kelp::fuzz
