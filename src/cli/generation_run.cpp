/*
 * Runs generate: size, version and output path are checked, the key is settled when encryption is
 * on, then the rows of the CSV file stream through an ImageBuilder into a fully buffered image
 * file. Each failure after the image file is opened leaves it empty or, for a bad row, removed,
 * and ends the run with a throw.
 */
#include "generation_run.hpp"

#include <iostream>
#include <new>
#include <string>

#include "crypto/entry_cipher.hpp"
#include "csv/csv_rows.hpp"
#include "files.hpp"
#include "kelp/errors.hpp"
#include "kelp/image_builder.hpp"
#include "keys_command.hpp"
#include "paths.hpp"
#include "run_end.hpp"
#include "size_check.hpp"

namespace kelp {

namespace {

// 1 << 20 is 1,048,576 bytes of stdio buffer for the image.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 1 << 20;

// The key of the run: the one handed over, or a new keys file's key.
EncryptionKey settle_key(Args& args, std::optional<EncryptionKey>& encr_key) {
  // With no key handed over, generate_key writes a new keys file under args.outdir and returns its
  // key.
  if (!encr_key) return generate_key(args);
  return *encr_key;
}

}  // namespace

void generate(Args& args, bool is_encr_enabled, std::optional<EncryptionKey> encr_key) {
  const std::int64_t page_budget = check_size(args.size);
  const FormatVersion version = args.version == 1 ? FormatVersion::v1 : FormatVersion::v2;
  if (!has_bin_extension(args.output)) throw RunEnd(extension_message(args.output));
  // args.outdir and args.output are replaced here, before settle_key reads args.outdir for the
  // keys directory.
  std::tie(args.outdir, args.output) = set_target_filepath(args.outdir, args.output);

  // The key is settled at this one point, and an unusable one refused before
  // any file of the run is opened.
  BuildOptions options{static_cast<std::uint64_t>(page_budget) + PAGE_SIZE, version, std::nullopt};
  if (is_encr_enabled) {
    options.key = settle_key(args, encr_key);
    // The cipher is built only to check the key, then dropped.
    EntryCipher(*options.key, EntryCipher::Direction::encrypt);
  }

  OpenFile csv_file = open_for_reading(args.input, "CSV file");
  // Checked before open_for_writing, whose truncation would otherwise empty the very input named
  // here.
  if (same_file(args.input, args.output)) {
    throw RunEnd("Error: output `" + args.output + "` is the input CSV file `" + args.input +
                 "`; refusing to overwrite it.");
  }
  OpenFile image_file = open_for_writing(args.output, "image file");
  // setvbuf must precede any I/O on the stream, so it follows the open directly.
  std::setvbuf(image_file.get(), nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);

  CsvReader csv(csv_file.get(), args.input);
  // Tells the handlers below whether a failure came while rows were read, and so whether a CSV
  // line number belongs in the message.
  bool reading_rows = false;
  try {
    FileSink sink(image_file.get(), args.output);
    ImageBuilder builder(sink, options);
    std::cout << "\nCreating KELP binary with version: "
              << (version == FormatVersion::v1 ? VERSION1_PRINT : VERSION2_PRINT) << '\n';
    reading_rows = true;
    write_csv_rows(csv, builder);
    reading_rows = false;
    builder.finish();
    image_file.close();
  } catch (const InputError& error) {
    std::cout << "\nError:\n" << error.what() << "\n\nWarning: KELP binary not created...\n";
    // Assigning an empty OpenFile closes the image stream before the file is removed; the run then
    // ends with BAD_ROW_STATUS after the message printed above.
    image_file = OpenFile();
    std::remove(args.output.c_str());
    throw RunEnd("", BAD_ROW_STATUS);
  } catch (const InsufficientSizeError&) {
    image_file.discard_content();  // no partial image
    throw;
  } catch (const CsvError&) {
    image_file.discard_content();  // no partial image
    throw;
  } catch (const std::bad_alloc&) {
    image_file.discard_content();  // no partial image
    if (!reading_rows) throw RunEnd("Error: not enough memory to build the image.");
    throw RunEnd("Error: not enough memory for the row at line " +
                 std::to_string(csv.line_number()) + " of CSV file `" + args.input + "`.");
  } catch (const std::exception& error) {
    image_file.discard_content();  // no partial image
    // A failure outside the rows, e.g. in finish() or close(), is passed on as it is.
    if (!reading_rows) throw;
    throw RunEnd(std::string(error.what()) + " (CSV file `" + args.input + "` line " +
                 std::to_string(csv.line_number()) + ")");
  }
  std::cout << "\nCreated KELP binary: ===> " << args.output << '\n';
}

}  // namespace kelp
