#include "cli/generate_command.hpp"

#include <new>
#include <string>

#include "cli/common/paths.hpp"
#include "cli/common/run_end.hpp"
#include "cli/common/size_check.hpp"
#include "cli/encrypt_command.hpp"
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

// "file" rows read regular files only, and never the image they are part of.
ValueFileReader value_files_beside(const std::string& image) {
  return [image](const std::string& path, std::string_view key, std::size_t max_bytes) {
    if (is_same_file(image, path)) {
      throw std::runtime_error("output " + quoted_path(image) + " is the file " +
                               quoted_path(path) + " that the row of key " + quoted(key) +
                               " reads; refusing to overwrite it.");
    }
    return read_value_file(path, key, max_bytes);
  };
}

// A row written, perhaps not as meant: said on the error stream, in the
// generator's own style, while the run goes on.
FindingReport warning_to(std::ostream& err) {
  return [&err](const CsvFinding& finding) {
    // One write a line: the error stream flushes every insertion.
    err << "Warning: " + finding.file + " line " + std::to_string(finding.line) + ": " +
               finding.message + "\n";
  };
}

// Ends the run for a failure while rows are read, naming the row's line.
[[noreturn]] void end_for_row(const std::string& message, const CsvReader& csv) {
  throw RunEnd::error(message + " (CSV file `" + csv.path() + "` line " +
                      std::to_string(csv.line_number()) + ")");
}

}  // namespace

int generate(const ImageCommandOptions& options, std::ostream& out, std::ostream& err) {
  return run_command(out, err, [&] { return write_image(options, std::nullopt, out, err); });
}

int write_image(const ImageCommandOptions& options,
                const std::optional<ImageEncryption>& encryption, std::ostream& out,
                std::ostream& err) {
  const std::int64_t page_budget = page_budget_from_size(options.size);
  const FormatVersion version = options.version == 1 ? FormatVersion::v1 : FormatVersion::v2;
  if (!has_bin_extension(options.output)) throw extension_refusal(options.output);
  const auto [outdir, output] = set_target_filepath(options.outdir, options.output, out);

  // Nothing the run reads may be replaced by the image: refused before any
  // file is written.
  refuse_same_file("output", output, "input CSV file", options.input);
  if (encryption && encryption->key && encryption->inputkey) {
    refuse_same_file("output", output, "keys file", *encryption->inputkey);
  }

  // The key is settled at this one point, and an unusable one refused before
  // the CSV file is opened.
  BuildOptions build{static_cast<std::uint64_t>(page_budget) + PAGE_SIZE, version, std::nullopt};
  if (encryption) {
    build.key = encryption->key
                    ? *encryption->key
                    : new_keys_file({encryption->keyfile, outdir},
                                    {{"output", output}, {"input CSV file", options.input}}, out);
    check_cipher_key(*build.key);
  }

  const InputFile csv_file = open_input(options.input, "CSV file");
  OutputFile image(output, IMAGE_NOUN);
  CsvReader csv(csv_file.get(), options.input);
  bool reading_rows = false;
  try {
    OutputFileSink sink(image);
    ImageBuilder builder(sink, build);
    out << "\nCreating KELP binary with version: "
        << (version == FormatVersion::v1 ? VERSION1_PRINT : VERSION2_PRINT) << '\n';
    reading_rows = true;
    write_csv_rows(csv, builder, value_files_beside(output), warning_to(err));
    reading_rows = false;
    builder.finish();
    image.commit();
  } catch (const InputError& error) {
    out << "\nError:\n" << error.what() << "\n\nWarning: KELP binary not created...\n";
    return GEN_BAD_ROW;
  } catch (const RunEnd&) {
    throw;
  } catch (const std::bad_alloc&) {
    if (!reading_rows) throw RunEnd::error("not enough memory to build the image.");
    throw RunEnd::error("not enough memory for the row at line " +
                        std::to_string(csv.line_number()) + " of CSV file `" + options.input +
                        "`.");
  } catch (const InsufficientSizeError&) {
    throw;
  } catch (const CsvError& error) {
    throw RunEnd::error(error.what());
  } catch (const std::exception& error) {
    if (!reading_rows) throw;
    end_for_row(error_message(error), csv);
  }
  out << "\nCreated KELP binary: ===> " << output << '\n';
  return GEN_SUCCESS;
}

}  // namespace kelp
