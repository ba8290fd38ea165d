#include "cli/generate_command.hpp"

#include <iostream>
#include <new>
#include <string>

#include "cli/common/paths.hpp"
#include "cli/common/run_end.hpp"
#include "cli/common/size_check.hpp"
#include "cli/encrypt_command.hpp"
#include "crypto/entry_cipher.hpp"
#include "csv/csv_rows.hpp"
#include "image/output_file_sink.hpp"
#include "io/file_identity.hpp"
#include "io/input_stream.hpp"
#include "io/io_error.hpp"
#include "kelp/errors.hpp"
#include "kelp/image_builder.hpp"
#include "text/text.hpp"

namespace kelp {

namespace {

constexpr const char* IMAGE_NOUN = "image file";

// The key of the run: the one handed over, or a new keys file's key. A new
// keys file must be neither the image nor the CSV file.
EncryptionKey settle_key(Args& args, std::optional<EncryptionKey>& encr_key) {
  if (encr_key) return *encr_key;
  return generate_key(args, {{"output", args.output}, {"input CSV file", args.input}});
}

// "file" rows read regular files only, and never the image they are part of.
ValueFileReader value_files_beside(const std::string& image) {
  return [image](const std::string& path, std::string_view key, std::size_t max_bytes) {
    if (is_same_file(image, path)) {
      throw std::runtime_error("Error: output " + quoted_path(image) + " is the file " +
                               quoted_path(path) + " that the row of key " + quoted(key) +
                               " reads; refusing to overwrite it.");
    }
    return read_value_file(path, key, max_bytes);
  };
}

// A row written, perhaps not as meant: said on the error stream, in the
// generator's own style, while the run goes on.
void warn(const CsvFinding& finding) {
  // One write a line: the error stream flushes every insertion.
  std::cerr << "Warning: " + finding.file + " line " + std::to_string(finding.line) + ": " +
                   finding.message + "\n";
}

// Ends the run for a failure while rows are read, naming the row's line.
[[noreturn]] void end_for_row(const std::string& message, const CsvReader& csv) {
  throw RunEnd(message + " (CSV file `" + csv.path() + "` line " +
               std::to_string(csv.line_number()) + ")");
}

}  // namespace

void generate(Args& args, bool is_encr_enabled, std::optional<EncryptionKey> encr_key) {
  const std::int64_t page_budget = page_budget_from_size(args.size);
  const FormatVersion version = args.version == 1 ? FormatVersion::v1 : FormatVersion::v2;
  if (!has_bin_extension(args.output)) throw RunEnd(extension_message(args.output));
  std::tie(args.outdir, args.output) = set_target_filepath(args.outdir, args.output);

  // Nothing the run reads may be replaced by the image: refused before any
  // file is written.
  refuse_same_file("output", args.output, "input CSV file", args.input);
  if (args.inputkey && encr_key)
    refuse_same_file("output", args.output, "keys file", *args.inputkey);

  // The key is settled at this one point, and an unusable one refused before
  // the CSV file is opened.
  BuildOptions options{static_cast<std::uint64_t>(page_budget) + PAGE_SIZE, version, std::nullopt};
  if (is_encr_enabled) {
    options.key = settle_key(args, encr_key);
    EntryCipher(*options.key, EntryCipher::Direction::encrypt);
  }

  const InputFile csv_file = open_input(args.input, "CSV file");
  OutputFile image(args.output, IMAGE_NOUN);
  CsvReader csv(csv_file.get(), args.input);
  bool reading_rows = false;
  try {
    OutputFileSink sink(image);
    ImageBuilder builder(sink, options);
    std::cout << "\nCreating KELP binary with version: "
              << (version == FormatVersion::v1 ? VERSION1_PRINT : VERSION2_PRINT) << '\n';
    reading_rows = true;
    write_csv_rows(csv, builder, value_files_beside(args.output), warn);
    reading_rows = false;
    builder.finish();
    image.commit();
  } catch (const InputError& error) {
    std::cout << "\nError:\n" << error.what() << "\n\nWarning: KELP binary not created...\n";
    throw RunEnd("", GEN_BAD_ROW);
  } catch (const RunEnd&) {
    throw;
  } catch (const std::bad_alloc&) {
    if (!reading_rows) throw RunEnd("Error: not enough memory to build the image.");
    throw RunEnd("Error: not enough memory for the row at line " +
                 std::to_string(csv.line_number()) + " of CSV file `" + args.input + "`.");
  } catch (const InsufficientSizeError&) {
    throw;
  } catch (const CsvError& error) {
    throw RunEnd("Error: " + std::string(error.what()));
  } catch (const std::exception& error) {
    if (!reading_rows) throw;
    end_for_row(error.what(), csv);
  }
  std::cout << "\nCreated KELP binary: ===> " << args.output << '\n';
}

}  // namespace kelp
