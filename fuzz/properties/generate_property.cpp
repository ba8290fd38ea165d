// fuzz_generate: the first input byte chooses the build settings, the rest is
// a CSV file; its rows go through the CSV loop the generator uses, except
// that a "file" row reads one of the fixed value files.
#include <cstdio>
#include <memory>

#include "build_outcome.hpp"
#include "csv/csv_rows.hpp"
#include "properties.hpp"
#include "value_files.hpp"

namespace kelp::fuzz {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Bytes build_from_csv(std::string csv_text, const BuildSettings& settings, bool encrypt) {
  const std::unique_ptr<std::FILE, FileCloser> file(
      fmemopen(csv_text.data(), csv_text.size(), "r"));
  if (!file) property_failed("fmemopen failed");
  CsvReader csv(file.get(), "fuzz.csv");
  Bytes image;
  MemorySink sink(image);
  ImageBuilder builder(sink, settings.options(encrypt));
  write_csv_rows(csv, builder, read_fixed_value_file);
  builder.finish();
  return image;
}

}  // namespace

void run_generate(std::span<const std::uint8_t> input) {
  InputBytes bytes(input);
  // Partitions of 3 to 6 pages, the command line's smallest and up.
  const BuildSettings settings = read_settings(bytes, 2);
  const auto rest = bytes.rest();
  const std::string csv_text(rest.begin(), rest.end());

  Bytes plain;
  const Outcome plain_outcome = attempt([&] { plain = build_from_csv(csv_text, settings, false); });
  if (!plain_outcome) expect_sound(plain, settings);
  if (!settings.encrypt) return;

  Bytes encrypted;
  const Outcome encrypted_outcome =
      attempt([&] { encrypted = build_from_csv(csv_text, settings, true); });
  expect_same_outcome(plain_outcome, encrypted_outcome, "CSV rows");
  if (!plain_outcome) expect_decrypts_to(std::move(encrypted), plain);
}

}  // namespace kelp::fuzz
