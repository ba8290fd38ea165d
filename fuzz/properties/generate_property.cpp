// fuzz_generate: the first input byte chooses the build settings, the rest is
// a CSV file read by the generation run's CSV reader; its rows go through the
// call interface as the generation run hands them over.
#include <cstdio>
#include <memory>

#include "build_outcome.hpp"
#include "cli/csv_reader.hpp"
#include "kelp/kelp.hpp"
#include "properties.hpp"
#include "value_files.hpp"

namespace kelp::fuzz {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The generation run's row loop, except that a "file" row reads one of the
// fixed value files instead of the path in its value field.
void write_csv_rows(CsvReader& csv, KELP& builder) {
  if (!csv.read_header()) return;
  CsvRow row;
  while (csv.next_row(row)) {
    if (!row.key) throw CsvError("row without a key field");
    check_key_length(*row.key);
    std::optional<Value> value;
    if (row.value) value = Value::text(*row.value);
    if (row.type == "file" && row.value) value = Value::text(value_file_for(*row.value));
    write_entry(builder, row.key, row.type, row.encoding, value);
  }
}

Bytes build_from_csv(std::string csv_text, const BuildSettings& settings, bool encrypt) {
  const std::unique_ptr<std::FILE, FileCloser> file(
      fmemopen(csv_text.data(), csv_text.size(), "r"));
  if (!file) property_failed("fmemopen failed");
  CsvReader csv(file.get(), "fuzz.csv");
  Bytes image;
  auto builder = kelp_open(image, settings.budget, settings.version, encrypt,
                           encrypt ? settings.builder_key() : std::nullopt);
  write_csv_rows(csv, *builder);
  kelp_close(*builder);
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
