/*
 * Checks a batch plan before anything is written, adding each problem to a ProblemList.
 * check_fields runs first, on one thread, over the values table: missing fields, Base64 warnings,
 * and identifiers that are unsafe or repeated. It returns which devices have a usable name. Each
 * device's image is then built into a DiscardSink in parallel, turning refused rows into problems;
 * devices with a usable name also have their output names checked. Each worker fills its own list,
 * the lists are merged after the loop, and the manifest name is checked last.
 */
#include "batch/batch_check.hpp"

#include <chrono>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "batch/device_files.hpp"
#include "batch/discard_sink.hpp"
#include "batch/parallel_devices.hpp"
#include "csv/row_failure.hpp"
#include "csv/row_warnings.hpp"
#include "io/file_identity.hpp"
#include "kelp/encoding.hpp"
#include "kelp/errors.hpp"
#include "kelp/image_builder.hpp"

namespace kelp {

namespace {

// Appended after the noun and the quoted path of a name that is already taken.
constexpr const char* NEVER_REPLACES = " exists; a batch never replaces a file";

// For each column of the table, the template row it gives Base64 text to.
std::vector<const TemplateRow*> base64_rows(const BatchPlan& plan) {
  // One slot per values-table column, null where no Base64 row reads it. Rows that read a file are
  // skipped. If two rows map to one column, the later row wins.
  std::vector<const TemplateRow*> rows(plan.table.columns.size(), nullptr);
  for (std::size_t r = 0; r < plan.rows.size() && r < plan.match.column_of_row.size(); ++r) {
    const TemplateRow& row = plan.rows[r];
    const auto column = plan.match.column_of_row[r];
    if (column && *column < rows.size() && !row.reads_file() && row.encoding &&
        parse_encoding(*row.encoding) == Encoding::base64) {
      rows[*column] = &row;
    }
  }
  return rows;
}

// A device's Base64 texts that lose characters other than white space are
// written as the generator writes them, and said.
void warn_device_values(const BatchPlan& plan, const BatchOptions& options,
                        const std::vector<const TemplateRow*>& base64, const DeviceRow& device) {
  // Without a callback nothing could be reported, so no field is examined.
  if (!options.on_warning) return;
  for (std::size_t c = 0; c < base64.size(); ++c) {
    const auto field = device.field(c);
    // Missing or empty fields are skipped here; check_fields reports them when the column is
    // needed.
    if (base64[c] == nullptr || !field || field->empty()) continue;
    if (auto message = base64_warning(base64[c]->key, ValueView::text(*field))) {
      // Columns are reported from 1, so column index 0 is column 1.
      options.on_warning({CsvSeverity::warning, plan.values_path, device.line(), c + 1,
                          base64[c]->key, std::move(*message)});
    }
  }
}

// Missing fields, and identifiers that cannot name files or repeat; device
// values written perhaps not as meant go to the options' on_warning. Returns,
// per device, whether its identifier names its files.
std::vector<bool> check_fields(const BatchPlan& plan, const BatchOptions& options,
                               ProblemList& problems) {
  const auto& table = plan.table;
  const auto problem = [&](std::size_t line, std::size_t column, std::string message) {
    problems.add(ProblemSource::values_table, plan.values_path, line, column, std::move(message));
  };
  std::vector<bool> named(table.devices.size());
  // A header line of 0 means no header was found. All flags stay false, so no device's outputs are
  // checked later.
  if (table.header_line == 0) {
    problem(0, 0, "the values table has no header line");
    return named;
  }
  if (table.devices.empty()) problem(table.header_line, 0, "the values table has no device rows");
  std::unordered_map<std::string_view, std::size_t> first_line;
  const std::vector<const TemplateRow*> base64 = base64_rows(plan);
  for (std::size_t d = 0; d < table.devices.size(); ++d) {
    const DeviceRow& device = table.devices[d];
    warn_device_values(plan, options, base64, device);
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const auto field = device.field(c);
      if (plan.match.needed[c] && (!field || field->empty())) {
        problem(device.line(), c + 1, "missing value for column " + shown(table.columns[c]));
      }
    }
    const std::string_view id = plan.id_of(device);
    // An empty identifier is neither a problem here nor a name; the missing-field check above
    // covers it when the column is needed.
    if (id.empty()) continue;
    const std::size_t column = *plan.match.id_column + 1;
    if (const auto reason = unsafe_identifier(id, options.prefix)) {
      problem(device.line(), column,
              "identifier " + shown(id) + " " + *reason + "; it names the device's files");
    } else if (const auto [earlier, first] = first_line.emplace(id, device.line()); !first) {
      problem(device.line(), column,
              "identifier " + shown(id) + " repeats line " + std::to_string(earlier->second));
    } else {
      named[d] = true;
    }
  }
  return named;
}

// Builds the device's image to nowhere; every refused row is a problem.
void find_device_problems(const BatchPlan& plan, const BatchOptions& options,
                          const DeviceRow& device, ProblemList& problems) {
  DiscardSink sink;
  ImageBuilder builder(sink, {options.partition_size, options.version, std::nullopt});
  // Only the first InsufficientSizeError of a device is reported; once the partition is full, the
  // later rows would fail the same way.
  bool no_room_reported = false;
  const RowFailure on_failure = [&](std::size_t r, RowField field, const std::exception& error) {
    const TemplateRow& row = plan.rows[r];
    const auto column = plan.match.column_of_row[r];
    if (dynamic_cast<const InsufficientSizeError*>(&error) != nullptr) {
      if (no_room_reported) return;
      no_room_reported = true;
      problems.add(
          ProblemSource::values_table, plan.values_path, device.line(), column ? *column + 1 : 0,
          "the device's rows do not fit in the partition of " +
              std::to_string(options.partition_size) + " bytes: no room for " +
              shown(row.full_name()) + " (template line " + std::to_string(row.line) + ")");
    } else if (column && field == RowField::value) {
      problems.add(ProblemSource::values_table, plan.values_path, device.line(), *column + 1,
                   shown(plan.column_name(*column)) + ": " + error_message(error));
    } else {
      // The same for every device: reported once, at the template's line and column.
      problems.add(ProblemSource::template_file, plan.template_path, row.line, row.column(field),
                   row_failure_message(error, field));
    }
  };
  write_device_rows(plan, device, builder, &on_failure);
  // Completes the build so that its final steps are exercised for this device as well.
  builder.finish();
}

// Reports each output of the device whose name is already taken. The image name is always checked,
// the Intel HEX name only when hex_address is set, and the keys file only with a key per device.
void check_outputs(const BatchPlan& plan, const BatchOptions& options, const DeviceRow& device,
                   ProblemList& problems) {
  const std::string_view id = plan.id_of(device);
  const auto check = [&](const char* noun, const std::string& path) {
    if (!name_taken(path)) return;
    problems.add(ProblemSource::values_table, plan.values_path, device.line(),
                 *plan.match.id_column + 1, std::string(noun) + " " + shown(path) + NEVER_REPLACES);
  };
  check("image file", in_directory(options.output_directory, image_name(options.prefix, id)));
  if (options.hex_address) {
    check("Intel HEX file", in_directory(options.output_directory, hex_name(options.prefix, id)));
  }
  if (std::holds_alternative<KeyPerDevice>(options.encryption)) {
    check("keys file", in_directory(options.output_directory, keys_name(options.prefix, id)));
  }
}

}  // namespace

void check_batch(const BatchPlan& plan, const BatchOptions& options, ProblemList& problems) {
  const std::vector<bool> named = check_fields(plan, options, problems);
  const auto& devices = plan.table.devices;
  const unsigned workers = worker_count(options.jobs, devices.size());
  // One list per worker, so concurrent workers never add to the same list.
  std::vector<ProblemList> found(workers);
  const auto start = std::chrono::steady_clock::now();
  const auto report = [&](std::size_t done) {
    if (!options.on_progress) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    options.on_progress({BatchProgress::Stage::check, done, devices.size(), elapsed.count()});
  };
  // Progress starts at zero devices done before any work begins.
  report(0);
  for_each_device(
      devices.size(), workers,
      [&](std::size_t d, unsigned worker) {
        find_device_problems(plan, options, devices[d], found[worker]);
        if (named[d]) check_outputs(plan, options, devices[d], found[worker]);
      },
      report, options.stop);
  // Lists are merged in worker order, not in device order.
  for (ProblemList& list : found) problems.take(std::move(list));
  const std::string manifest = in_directory(options.output_directory,
                                            manifest_name(options.prefix, options.manifest_format));
  // The manifest is one file for the whole batch, so it is checked once, after the devices.
  if (name_taken(manifest)) {
    problems.add(ProblemSource::output, manifest, 0, 0,
                 std::string("the manifest") + NEVER_REPLACES);
  }
}

}  // namespace kelp
