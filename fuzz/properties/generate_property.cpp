// fuzz_generate: the first input byte chooses the build settings, the rest is
// a CSV file; its rows go through the CSV loop the generator uses, except
// that a "file" row reads one of the fixed value files. The CSV check of the
// same text finds an error exactly when the build fails: one at the line the
// build failed on, and none before it but the header's missing columns,
// which the build meets at the first row it reads.
#include <cstdio>
#include <memory>

#include "build_outcome.hpp"
#include "csv/csv_check_rows.hpp"
#include "properties.hpp"
#include "value_files.hpp"

namespace kelp::fuzz {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

File open_text(std::string& csv_text) {
  File file(fmemopen(csv_text.data(), csv_text.size(), "r"));
  if (!file) property_failed("fmemopen failed");
  return file;
}

CsvCheckResult check_text(std::string csv_text, const BuildSettings& settings) {
  const File file = open_text(csv_text);
  CsvReader csv(file.get(), "fuzz.csv");
  try {
    return check_csv_rows(csv, {settings.version, settings.partition_size}, read_fixed_value_file);
  } catch (const std::exception& error) {
    property_failed(std::string("the check of readable text threw: ") + error.what());
  }
}

// The header's line; 0 when there is none, or it cannot be read.
std::size_t header_line(std::string csv_text) {
  const File file = open_text(csv_text);
  CsvReader csv(file.get(), "fuzz.csv");
  try {
    return csv.read_header() ? csv.header_line() : 0;
  } catch (const CsvError&) {
    return 0;
  }
}

void expect_check_agrees(const std::string& csv_text, const BuildSettings& settings,
                         const Outcome& outcome, std::size_t failed_line) {
  const CsvCheckResult result = check_text(csv_text, settings);
  const std::size_t header = header_line(csv_text);
  bool at_failed_line = false;
  for (const CsvFinding& finding : result.findings) {
    if (finding.severity != CsvSeverity::error) continue;
    const std::string found = place_of(finding) + ": " + finding.message;
    if (!outcome) property_failed("the check refuses rows the generator writes: " + found);
    at_failed_line = at_failed_line || finding.line == failed_line;
    const bool header_problem = finding.line == header && finding.column == 0;
    if (finding.line < failed_line && !header_problem) {
      property_failed("the generator refuses line " + std::to_string(failed_line) + " (" +
                      outcome->message + "), the check an earlier one: " + found);
    }
  }
  if (outcome && !at_failed_line) {
    property_failed("the check finds no error at line " + std::to_string(failed_line) +
                    ", which the generator refuses: " + outcome->message);
  }
}

}  // namespace

void run_generate(std::span<const std::uint8_t> input) {
  InputBytes bytes(input);
  // Partitions of 3 to 6 pages, the command line's smallest and up.
  const BuildSettings settings = read_settings(bytes, 2);
  const auto rest = bytes.rest();
  const std::string csv_text(rest.begin(), rest.end());

  Bytes plain;
  std::size_t failed_line = 0;
  const Outcome plain_outcome = attempt([&] {
    plain = build_from_csv(csv_text, settings.options(false), read_fixed_value_file, &failed_line);
  });
  if (!plain_outcome) expect_sound(plain, settings);
  expect_check_agrees(csv_text, settings, plain_outcome, failed_line);
  if (!settings.encrypt) return;

  Bytes encrypted;
  const Outcome encrypted_outcome = attempt(
      [&] { encrypted = build_from_csv(csv_text, settings.options(true), read_fixed_value_file); });
  expect_same_outcome(plain_outcome, encrypted_outcome, "CSV rows");
  if (!plain_outcome) expect_decrypts_to(std::move(encrypted), plain);
}

}  // namespace kelp::fuzz
