// fuzz_roundtrip: the input of fuzz_generate (a settings byte, then a CSV
// file). The image its rows build is read, exported to CSV (values in files
// under a scratch directory) and built again from the export: the same bytes.
// Built from its content document (the JSON export) instead: the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#include "build_outcome.hpp"
#include "kelp/content_document.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_export.hpp"
#include "kelp/reader_report.hpp"
#include "kelp/reader_verify.hpp"
#include "properties.hpp"
#include "reader_properties.hpp"
#include "value_files.hpp"

namespace kelp::fuzz {

namespace {

// One directory per process for the exported value files, removed with
// everything in it when the process ends.
class ExportDirectory {
 public:
  // The process id in the name keeps processes fuzzing at the same time apart. A directory that
  // already exists (EEXIST) is reused rather than refused.
  ExportDirectory() : path_("/tmp/kelp_fuzz_roundtrip." + std::to_string(::getpid()) + "/") {
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
      property_failed("cannot create " + path_);
    }
  }
  ~ExportDirectory() {
    // Removal errors land in `ignored`, so this destructor, which runs at process exit, never
    // throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ExportDirectory(const ExportDirectory&) = delete;
  ExportDirectory& operator=(const ExportDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The function-local static creates the directory on first use. It is destroyed when the process
// ends, which removes the directory and every exported file in it.
const std::string& export_directory() {
  static const ExportDirectory directory;
  return directory.path();
}

// With `fixed_files`, "file" rows read one of the fixed value files instead
// of the path they name.
Bytes build(const std::string& csv_text, const BuildSettings& settings, bool fixed_files) {
  // The first build passes true, so file rows read only the fixed value files and never a path
  // from the input. The rebuild passes false, so file rows read the files that export_csv wrote,
  // by their real paths.
  return build_from_csv(
      csv_text, settings.options(settings.encrypt),
      fixed_files ? ValueFileReader(read_fixed_value_file) : ValueFileReader(read_value_file));
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) property_failed("cannot create " + path);
  // fclose runs even when fwrite fell short, so the file is closed before either failure is
  // reported.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) property_failed("cannot write " + path);
}

std::string export_csv(const Bytes& image, const BuildSettings& settings) {
  Bytes plain = image;
  // Reading and exporting need the plain image, so an encrypted build is decrypted first, with the
  // same test key it was built with.
  if (settings.encrypt) decrypt_image(plain, test_key(), TrailingBytes::kept);
  const auto findings = verify_image(plain);
  // A freshly built image must verify with no finding, export every entry and be in row order.
  // Otherwise the property fails before any rebuild is tried.
  if (!findings.empty()) {
    property_failed("a built image has a finding: " + describe(findings.front()));
  }
  const CsvExport plan = plan_csv_export(plain, read_content(plain));
  if (!plan.left_out.empty()) {
    property_failed("export of a built image left out page " +
                    std::to_string(plan.left_out.front().page) + " entry " +
                    std::to_string(plan.left_out.front().entry) + ": " +
                    plan.left_out.front().reason);
  }
  if (!plan.in_row_order) property_failed("a built image is not in row order");
  for (const ExportRow& row : plan.rows) {
    if (row.kind == ExportRow::Kind::file_row) {
      // export_directory() ends in "/", so each file row's bytes land in a file under it. That is
      // the directory write_csv then names those files by.
      write_file(export_directory() + row.file_name, row.file_bytes);
    }
  }
  std::ostringstream csv;
  write_csv(csv, plan, export_directory());
  return csv.str();
}

void expect_same(const Bytes& again, const Bytes& image, const std::string& what,
                 const std::string& exported) {
  if (again == image) return;
  // The reported offset is the first differing position in `image`. Example: `again` of 10 bytes
  // equal to the first 10 of a 12-byte `image` reports byte 10.
  const auto differ = std::mismatch(again.begin(), again.end(), image.begin(), image.end());
  property_failed("the image built from the " + what + " differs at byte " +
                  std::to_string(differ.second - image.begin()) + "; the export:\n" + exported);
}

void check_json_roundtrip(const Bytes& image, const BuildSettings& settings) {
  Bytes plain = image;
  if (settings.encrypt) decrypt_image(plain, test_key(), TrailingBytes::kept);
  std::ostringstream json;
  write_content_json(json, plain, read_content(plain));
  Bytes again;
  // attempt yields an outcome that is set, with a kind and a message, only when the lambda throws.
  const fuzz::Outcome outcome = attempt([&] {
    const ContentDocument document = ContentDocument::parse(json.str());
    // A document with no format version (no page started) passes. Only a named version unlike the
    // settings' fails.
    if (document.format_version() && document.format_version() != settings.version) {
      property_failed("the content document names another format version");
    }
    MemorySink sink(again);
    ImageBuilder builder(sink, settings.options(settings.encrypt));
    document.build(builder);
    builder.finish();
  });
  if (outcome) {
    property_failed("the content document does not build: " + outcome->kind + ": " +
                    outcome->message + "\n" + json.str());
  }
  expect_same(again, image, "content document", json.str());
}

}  // namespace

void run_roundtrip(std::span<const std::uint8_t> input) {
  InputBytes bytes(input);
  const BuildSettings settings = read_settings(bytes, 2);
  const auto rest = bytes.rest();
  const std::string csv_text(rest.begin(), rest.end());

  Bytes image;
  // Rows the builder refuses are not a broken property: such inputs simply end here, and only
  // images that built are round-tripped.
  if (attempt([&] { image = build(csv_text, settings, true); })) return;  // rows that fail
  const std::string exported = export_csv(image, settings);
  Bytes again;
  const fuzz::Outcome outcome = attempt([&] { again = build(exported, settings, false); });
  if (outcome) {
    property_failed("the export does not build: " + outcome->kind + ": " + outcome->message + "\n" +
                    exported);
  }
  expect_same(again, image, "CSV export", exported);
  // Once the CSV export has rebuilt the same bytes, the image must also rebuild identically from
  // its JSON content document.
  check_json_roundtrip(image, settings);
}

}  // namespace kelp::fuzz
