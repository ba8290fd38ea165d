#include "generation_run.hpp"

#include <iostream>
#include <new>
#include <string>

#include "csv_reader.hpp"
#include "files.hpp"
#include "kelp/entry_cipher.hpp"
#include "kelp/kelp.hpp"
#include "keys_command.hpp"
#include "paths.hpp"
#include "run_end.hpp"
#include "size_check.hpp"

namespace kelp {

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 1 << 20;

// The key of the run: the bytes handed over, or a new keys file's key when
// there are none.
std::string settle_key(Args& args, std::optional<std::vector<std::uint8_t>>& encr_key) {
  if (!encr_key || encr_key->empty()) return generate_key(args);
  const ScopedWipe wipe(*encr_key);
  return {encr_key->begin(), encr_key->end()};
}

void write_rows(CsvReader& csv, KELP& builder) {
  if (!csv.read_header()) return;
  CsvRow row;
  while (csv.next_row(row)) {
    if (!row.key) {
      throw CsvError("Error: CSV file `" + csv.path() + "` line " +
                     std::to_string(csv.line_number()) + " has no key field");
    }
    std::optional<Value> value;
    if (row.value) value = Value::text(*row.value);
    write_entry(builder, row.key, row.type, row.encoding, value);
  }
}

}  // namespace

void generate(Args& args, bool is_encr_enabled, std::optional<std::vector<std::uint8_t>> encr_key) {
  const std::int64_t page_budget = check_size(args.size);
  const std::uint8_t version = args.version == 1 ? Page::VERSION1 : Page::VERSION2;
  if (!has_bin_extension(args.output)) throw RunEnd(extension_message(args.output));
  std::tie(args.outdir, args.output) = set_target_filepath(args.outdir, args.output);

  // The key is settled at this one point, and an unusable one refused before
  // any file of the run is opened.
  std::string key = is_encr_enabled ? settle_key(args, encr_key) : std::string();
  const ScopedWipe wipe_key(key);
  if (is_encr_enabled) encryption_cipher(key);

  OpenFile csv_file = open_for_reading(args.input, "CSV file");
  if (same_file(args.input, args.output)) {
    throw RunEnd("Error: output `" + args.output + "` is the input CSV file `" + args.input +
                 "`; refusing to overwrite it.");
  }
  OpenFile image_file = open_for_writing(args.output, "image file");
  std::setvbuf(image_file.get(), nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);

  CsvReader csv(csv_file.get(), args.input);
  bool reading_rows = false;
  try {
    auto builder =
        kelp_open(Sink(image_file.get(), args.output), page_budget, version, is_encr_enabled,
                  is_encr_enabled ? std::optional<std::string_view>(key) : std::nullopt);
    std::cout << "\nCreating KELP binary with version: "
              << (builder->version == Page::VERSION1 ? VERSION1_PRINT : VERSION2_PRINT) << '\n';
    reading_rows = true;
    write_rows(csv, *builder);
    reading_rows = false;
    kelp_close(*builder);
    image_file.close();
  } catch (const InputError& error) {
    std::cout << error.what() << "\n\nWarning: KELP binary not created...\n";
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
    throw RunEnd(
        "Error: not enough memory to build the image: it is held in memory until it is "
        "written, " +
        args.size + " bytes for this partition.");
  } catch (const std::exception& error) {
    image_file.discard_content();  // no partial image
    if (!reading_rows) throw;
    throw RunEnd(std::string(error.what()) + " (CSV file `" + args.input + "` line " +
                 std::to_string(csv.line_number()) + ")");
  }
  std::cout << "\nCreated KELP binary: ===> " << args.output << '\n';
}

}  // namespace kelp
