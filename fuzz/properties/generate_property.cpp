// fuzz_generate: the first input byte chooses the build settings, the rest is
// a CSV file; its rows go through the CSV loop the generator uses, except
// that a "file" row reads one of the fixed value files.
#include "build_outcome.hpp"
#include "properties.hpp"
#include "value_files.hpp"

namespace kelp::fuzz {

void run_generate(std::span<const std::uint8_t> input) {
  InputBytes bytes(input);
  // Partitions of 3 to 6 pages, the command line's smallest and up.
  const BuildSettings settings = read_settings(bytes, 2);
  const auto rest = bytes.rest();
  const std::string csv_text(rest.begin(), rest.end());

  Bytes plain;
  const Outcome plain_outcome = attempt(
      [&] { plain = build_from_csv(csv_text, settings.options(false), read_fixed_value_file); });
  if (!plain_outcome) expect_sound(plain, settings);
  if (!settings.encrypt) return;

  Bytes encrypted;
  const Outcome encrypted_outcome = attempt(
      [&] { encrypted = build_from_csv(csv_text, settings.options(true), read_fixed_value_file); });
  expect_same_outcome(plain_outcome, encrypted_outcome, "CSV rows");
  if (!plain_outcome) expect_decrypts_to(std::move(encrypted), plain);
}

}  // namespace kelp::fuzz
