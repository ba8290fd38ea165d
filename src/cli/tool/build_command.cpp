/*
 * Implements the build subcommand. run_build refuses an output that is one of its inputs, turns
 * the size text into a partition size, and reads and parses the content document. It then picks
 * the format version and key and streams the image through an ImageBuilder into an output file,
 * committed only after finish returns. Failures of the size, document, key and builder become
 * ToolError with REFUSED. add_build_command binds the options to a shared BuildCommandOptions;
 * when the subcommand is chosen, it stores a closure that runs run_build.
 */
#include "cli/tool/build_command.hpp"
#include "cli/common/exit_status.hpp"

#include <CLI/CLI.hpp>

#include "cli/common/key_input.hpp"
#include "cli/common/run_end.hpp"
#include "cli/common/size_check.hpp"
#include "cli/tool/tool_files.hpp"
#include "image/output_file_sink.hpp"
#include "io/file_identity.hpp"
#include "io/io_error.hpp"
#include "kelp/content_document.hpp"
#include "kelp/format.hpp"

namespace kelp::tool {

namespace {

// A document many times larger than its partition cannot be the content of
// one; refused before it is read whole.
constexpr std::uint64_t DOCUMENT_SIZE_FACTOR = 64;

std::uint64_t partition_size(const std::string& size) {
  try {
    // The page budget plus one more page gives the partition size; a refusal of the size text is
    // passed on with status REFUSED.
    return static_cast<std::uint64_t>(page_budget_from_size(size)) + PAGE_SIZE;
  } catch (const RunEnd& refused) {
    throw ToolError(refused.message(), REFUSED);
  }
}

ContentDocument read_document(const std::string& path, std::uint64_t size) {
  const std::vector<std::uint8_t> text =
      read_file(path, "content document", DOCUMENT_SIZE_FACTOR * size);
  try {
    return ContentDocument::parse({reinterpret_cast<const char*>(text.data()), text.size()});
  } catch (const ContentDocumentError& error) {
    // A parse error with no path inside the document gets no " at " part.
    std::string place = error.path().empty() ? "" : " at " + error.path();
    throw ToolError("content document " + quoted_path(path) + place + ": " + error.message(),
                    REFUSED);
  }
}

FormatVersion version_of(const BuildCommandOptions& options, const ContentDocument& document) {
  // --version wins over the document; without either, version 2.
  if (options.version) return *options.version == 1 ? FormatVersion::v1 : FormatVersion::v2;
  return document.format_version().value_or(FormatVersion::v2);
}

std::optional<EncryptionKey> key_of(const BuildCommandOptions& options) {
  if (!options.inputkey) return std::nullopt;
  try {
    return read_key_file(*options.inputkey, "keys file");
  } catch (const RunEnd& refused) {
    throw ToolError(refused.message(), REFUSED);
  }
}

}  // namespace

int run_build(const BuildCommandOptions& options, std::ostream& out, std::ostream&) {
  std::vector<RunInput> inputs{{"content document", options.document}};
  if (options.inputkey) inputs.push_back({"keys file", *options.inputkey});
  // Done before the size or any input is read, so an output naming an input fails first.
  refuse_inputs("image file", options.output, inputs);
  const std::uint64_t size = partition_size(options.size);
  const ContentDocument document = read_document(options.document, size);
  const BuildOptions build{size, version_of(options, document), key_of(options)};
  // The output is opened only after every refusal that needs no output has passed.
  OutputFile file = output_file_for(options.output, "image file");
  OutputFileSink sink(file);
  try {
    ImageBuilder builder(sink, build);
    document.build(builder);
    builder.finish();
  } catch (const ContentDocumentError& error) {
    throw ToolError("content document " + quoted_path(options.document) + " at " + error.path() +
                        ": " + error.what(),
                    REFUSED);
  } catch (const std::invalid_argument& error) {
    throw ToolError(error.what(), REFUSED);  // the key
  }
  // Reached only when building and finishing threw nothing, so a failed build never commits the
  // image.
  file.commit();
  out << "Wrote " << quoted_path(options.output) << ": " << size << " bytes, format version "
      << (build.version == FormatVersion::v1 ? 1 : 2) << (build.key ? ", encrypted" : "") << '\n';
  return SUCCESS;
}

void add_build_command(CLI::App& app, ToolCommand& chosen) {
  // Shared so the options outlive this function: the parser writes into it, and the stored closure
  // reads it later.
  auto options = std::make_shared<BuildCommandOptions>();
  auto* build = app.add_subcommand(
      "build", "Build an image from a content document (the JSON of export --format json)");
  build
      ->add_option("content", options->document, "Content document (schema kelp-partition-content)")
      ->required()
      ->type_name("CONTENT.json");
  build
      ->add_option("size", options->size,
                   "Partition size in bytes, a multiple of 4096 (decimal or 0x)")
      ->required();
  build->add_option("-o,--output", options->output, "Image file to write")
      ->required()
      ->type_name("IMAGE");
  build
      ->add_option("--version", options->version,
                   "Format version (default: the document's format_version, else 2)")
      ->check(CLI::IsMember({1, 2}))
      ->type_name("{1,2}");
  build
      ->add_option("--inputkey", options->inputkey,
                   "Keys file whose first 64 bytes encrypt the image")
      ->type_name("KEYS.bin");
  // The callback only records the command; it runs later through `chosen`, once every option has
  // been parsed.
  build->callback([options, &chosen] {
    chosen = [options](const ToolOptions&, std::ostream& out, std::ostream& err) {
      return run_build(*options, out, err);
    };
  });
}

}  // namespace kelp::tool
