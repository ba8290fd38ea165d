/*
 * Helpers that the fuzz properties run builds through. read_settings turns one input byte into
 * version, partition size and encryption, and BuildSettings::options makes the matching
 * BuildOptions, with test_key for encrypted builds. build_from_csv feeds a CSV text through
 * write_csv_rows into an in-memory image. attempt runs a build step and sorts its exception into a
 * Failure or a broken property. The expect_ functions then compare plain and encrypted outcomes,
 * check an image's size and format, and check that decryption restores the plain image.
 */
#include "build_outcome.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <typeinfo>

#include "csv/csv_rows.hpp"
#include "image/page.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/errors.hpp"
#include "kelp/format.hpp"
#include "kelp/image_check.hpp"
#include "properties.hpp"

namespace kelp::fuzz {

EncryptionKey test_key() {
  Bytes key(EncryptionKey::SIZE);
  // The bytes run 1, 8, 15, … (i*7+1, wrapping at 256), so the encrypted builds and
  // expect_decrypts_to always use the same key.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return EncryptionKey::from_bytes(key);
}

BuildSettings read_settings(InputBytes& input, std::size_t min_pages) {
  // Bits 4 to 7 are unused. For example, byte 11 (binary 1011) gives v2, (11>>1)&3 = 1 so
  // min_pages + 2 pages, and encryption on. Sizes range from min_pages + 1 to min_pages + 4 pages.
  const std::uint8_t bits = input.byte();
  BuildSettings settings;
  settings.version = (bits & 1) != 0 ? FormatVersion::v2 : FormatVersion::v1;
  settings.partition_size = (min_pages + (bits >> 1 & 3) + 1) * PAGE_SIZE;
  settings.encrypt = (bits & 8) != 0;
  return settings;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Bytes build_from_csv(std::string csv_text, const BuildOptions& options,
                     const ValueFileReader& files, std::size_t* failed_line) {
  const std::unique_ptr<std::FILE, FileCloser> file(
      fmemopen(csv_text.data(), csv_text.size(), "r"));
  if (!file) property_failed("fmemopen failed");
  CsvReader csv(file.get(), "fuzz.csv");
  Bytes image;
  MemorySink sink(image);
  ImageBuilder builder(sink, options);
  try {
    write_csv_rows(csv, builder, files);
  } catch (const CsvError& error) {
    // A CsvError names its own line, or 0 when it names none; other errors take the reader's
    // current line. Both rethrow so that attempt can classify them.
    if (failed_line != nullptr) *failed_line = error.place().line.value_or(0);
    throw;
  } catch (...) {
    if (failed_line != nullptr) *failed_line = csv.line_number();
    throw;
  }
  builder.finish();
  return image;
}

BuildOptions BuildSettings::options(bool encrypted) const {
  BuildOptions options{partition_size, version, std::nullopt};
  if (encrypted) options.key = test_key();
  return options;
}

Outcome attempt(const std::function<void()>& action) {
  try {
    action();
    return std::nullopt;
  } catch (const PageFullError&) {
    property_failed("PageFullError escaped the builder");
  } catch (const InputError& error) {
    return Failure{"InputError", error.what()};
  } catch (const InsufficientSizeError& error) {
    return Failure{"InsufficientSizeError", error.what()};
  } catch (const KelpError& error) {
    property_failed(std::string("undocumented KelpError: ") + error.what());
  } catch (const std::invalid_argument& error) {
    return Failure{"std::invalid_argument", error.what()};
  } catch (const std::out_of_range& error) {
    return Failure{"std::out_of_range", error.what()};
  } catch (const std::logic_error& error) {
    // std::invalid_argument and std::out_of_range derive from std::logic_error, so they must be
    // caught above it. Any other logic_error breaks the property.
    property_failed(std::string("std::logic_error: ") + error.what());
  } catch (const std::runtime_error& error) {
    return Failure{"std::runtime_error", error.what()};
  } catch (const std::exception& error) {
    property_failed(std::string(typeid(error).name()) + ": " + error.what());
  } catch (...) {
    property_failed("an exception that is no std::exception");
  }
}

bool is_insufficient_size(const Outcome& outcome) {
  return outcome && outcome->kind == "InsufficientSizeError";
}

void expect_same_outcome(const Outcome& plain, const Outcome& encrypted, std::string_view where) {
  // The defaulted == compares kind and message, so two successes match, while the same kind with
  // another message does not.
  if (plain == encrypted) return;
  const auto describe = [](const Outcome& outcome) {
    return outcome ? outcome->kind + " (" + outcome->message + ")" : std::string("success");
  };
  property_failed(std::string(where) + ": plain build ended with " + describe(plain) +
                  ", encrypted build with " + describe(encrypted));
}

void expect_sound(const Bytes& image, const BuildSettings& settings) {
  if (image.size() != settings.partition_size) {
    property_failed("image of " + std::to_string(image.size()) + " bytes for a partition of " +
                    std::to_string(settings.partition_size));
  }
  const auto violations = check_image(image, static_cast<std::uint8_t>(settings.version));
  if (!violations.empty()) {
    std::string report = "image violates the format:";
    for (const auto& violation : violations) report += "\n  " + violation;
    property_failed(report);
  }
}

void expect_decrypts_to(Bytes encrypted, const Bytes& plain) {
  // encrypted is taken by value, so decrypting it in place leaves the caller's image untouched.
  decrypt_image(encrypted, test_key());
  if (encrypted == plain) return;
  // mismatch gives the first differing offset. When one image is a prefix of the other, that
  // offset is the shorter length.
  const auto differ = std::mismatch(encrypted.begin(), encrypted.end(), plain.begin(), plain.end());
  property_failed("decrypted image differs from the plain image at byte " +
                  std::to_string(differ.first - encrypted.begin()));
}

}  // namespace kelp::fuzz
