// fuzz_roundtrip: the input of fuzz_generate (a settings byte, then a CSV
// file). The image its rows build is read, exported to CSV (values in files
// under a scratch directory) and built again from the export: the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "build_outcome.hpp"
#include "cli/csv_reader.hpp"
#include "kelp/kelp.hpp"
#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_export.hpp"
#include "kelp/reader_verify.hpp"
#include "properties.hpp"
#include "reader_properties.hpp"
#include "value_files.hpp"

namespace kelp::fuzz {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// One directory per process for the exported value files.
const std::string& export_directory() {
  static const std::string directory = [] {
    std::string path = "/tmp/kelp_fuzz_roundtrip." + std::to_string(::getpid()) + "/";
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      property_failed("cannot create " + path);
    return path;
  }();
  return directory;
}

// The generation run's row loop. With `fixed_files`, "file" rows read one of
// the fixed value files instead of the path they name.
void write_rows(std::string csv_text, KELP& builder, bool fixed_files) {
  const std::unique_ptr<std::FILE, FileCloser> file(
      fmemopen(csv_text.data(), csv_text.size(), "r"));
  if (!file) property_failed("fmemopen failed");
  CsvReader csv(file.get(), "fuzz.csv");
  if (!csv.read_header()) return;
  CsvRow row;
  while (csv.next_row(row)) {
    if (!row.key) throw CsvError("row without a key field");
    check_key_length(*row.key);
    std::optional<Value> value;
    std::string path;
    if (row.value) value = Value::text(*row.value);
    if (fixed_files && row.type == "file" && row.value) {
      path = value_file_for(*row.value);
      value = Value::text(path);
    }
    write_entry(builder, row.key, row.type, row.encoding, value);
  }
}

Bytes build(const std::string& csv_text, const BuildSettings& settings, bool fixed_files) {
  Bytes image;
  auto builder =
      kelp_open(image, settings.budget, settings.version, settings.encrypt, settings.builder_key());
  write_rows(csv_text, *builder, fixed_files);
  kelp_close(*builder);
  return image;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) property_failed("cannot create " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) property_failed("cannot write " + path);
}

std::string export_csv(const Bytes& image, const BuildSettings& settings) {
  Bytes plain = image;
  if (settings.encrypt) decrypt_entries(plain, resolve_key(settings.key));
  const ImageView view = read_image(plain);
  const auto findings = verify_image(view);
  if (!findings.empty()) {
    property_failed("a built image has a finding: " + describe(findings.front()));
  }
  const CsvExport plan = plan_csv_export(view, read_content(view));
  if (!plan.left_out.empty()) {
    property_failed("export of a built image left out page " +
                    std::to_string(plan.left_out.front().page) + " entry " +
                    std::to_string(plan.left_out.front().entry) + ": " +
                    plan.left_out.front().reason);
  }
  if (!plan.in_row_order) property_failed("a built image is not in row order");
  for (const ExportRow& row : plan.rows) {
    if (row.kind == ExportRow::Kind::file_row) {
      write_file(export_directory() + row.file_name, row.file_bytes);
    }
  }
  std::ostringstream csv;
  write_csv(csv, plan, export_directory());
  return csv.str();
}

}  // namespace

void run_roundtrip(std::span<const std::uint8_t> input) {
  InputBytes bytes(input);
  const BuildSettings settings = read_settings(bytes, 2);
  const auto rest = bytes.rest();
  const std::string csv_text(rest.begin(), rest.end());

  Bytes image;
  if (attempt([&] { image = build(csv_text, settings, true); })) return;  // rows that fail
  const std::string exported = export_csv(image, settings);
  Bytes again;
  const Outcome outcome = attempt([&] { again = build(exported, settings, false); });
  if (outcome) {
    property_failed("the export does not build: " + outcome->kind + ": " + outcome->message + "\n" +
                    exported);
  }
  if (again != image) {
    const auto differ = std::mismatch(again.begin(), again.end(), image.begin(), image.end());
    property_failed("the image built from the export differs at byte " +
                    std::to_string(differ.second - image.begin()) + "; the export:\n" + exported);
  }
}

}  // namespace kelp::fuzz
