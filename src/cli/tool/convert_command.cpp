/*
 * Implements convert in both directions. run_convert checks that the options fit the direction,
 * parses --address, refuses an output that is the input, then calls to_hex or to_bin. Each reads
 * the input in 1 MiB chunks into an output file committed only after the whole conversion
 * succeeds, and run_convert then prints the range converted. to_hex feeds an IntelHexWriter
 * starting at the address. to_bin feeds an IntelHexReader, which writes the partition into the
 * sink at finish. Faults in the input become ToolError with REFUSED; option faults keep the
 * default status.
 */
#include "cli/tool/convert_command.hpp"
#include "cli/common/exit_status.hpp"

#include <CLI/CLI.hpp>
#include <vector>

#include "cli/tool/image_partition.hpp"
#include "cli/tool/number_option.hpp"
#include "cli/tool/tool_files.hpp"
#include "hex/hex_digits.hpp"
#include "image/output_file_sink.hpp"
#include "io/file_identity.hpp"
#include "io/input_stream.hpp"
#include "io/io_error.hpp"
#include "kelp/format.hpp"
#include "kelp/intel_hex.hpp"
#include "text/hex.hpp"

namespace kelp::tool {

namespace {

constexpr std::size_t READ_SIZE = std::size_t{1} << 20;
// The partition read or written, for the closing line.
std::string placement(const IntelHexPartition& partition) {
  // The last address is start + size - 1: a partition at 65536 of 8192 bytes ends at 73727.
  return hex_number(partition.address) + ".." + hex_number(partition.address + partition.size - 1) +
         " (" + std::to_string(partition.size) + " bytes)";
}

std::optional<std::uint32_t> address_option(const ConvertOptions& options) {
  if (!options.address) return std::nullopt;
  return hex_address_option("--address", *options.address);
}

std::optional<std::uint64_t> size_option(const ConvertOptions& options) {
  if (!options.size) return std::nullopt;
  const std::uint64_t size = number_option("--size", *options.size);
  // Zero and partial pages are refused: 8192 passes, 6000 does not.
  if (size == 0 || size % PAGE_SIZE != 0) {
    throw ToolError("--size " + *options.size + " is not a whole number of 4096-byte pages");
  }
  return size;
}

std::string where(const std::string& path, const IntelHexError& error) {
  std::string text = "Intel HEX file " + quoted_path(path);
  const ErrorPlace& place = error.place();
  if (place.line) text += " line " + std::to_string(*place.line);
  if (place.column) text += ", column " + std::to_string(*place.column);
  return text + ": " + error.message();
}

std::string not_whole_pages(const std::string& path, std::uint64_t size) {
  return "image " + quoted_path(path) + " is " + std::to_string(size) +
         " bytes, not a whole number of 4096-byte pages";
}

IntelHexPartition to_hex(const ConvertOptions& options, std::uint32_t address) {
  const std::size_t record_size = options.record_size.value_or(32);
  InputStream input(options.input, "image", MAX_IMAGE_SIZE);
  // When the input's size is known in advance, the page check happens before any output is opened;
  // otherwise it waits for the count read below.
  if (input.size() && (*input.size() == 0 || *input.size() % PAGE_SIZE != 0)) {
    throw ToolError(not_whole_pages(options.input, *input.size()), REFUSED);
  }
  // Compared with the room left above the address rather than by adding the size to it.
  if (input.size() && *input.size() > INTEL_HEX_ADDRESS_LIMIT - address) {
    throw ToolError("image " + quoted_path(options.input) + " (" + std::to_string(*input.size()) +
                        " bytes) at " + hex_number(address) +
                        " reaches past the 4 GiB address space of Intel HEX",
                    REFUSED);
  }
  OutputFile file = output_file_for(options.output, "Intel HEX file");
  OutputFileSink sink(file);
  IntelHexWriter writer(sink, address, record_size);
  std::vector<std::uint8_t> buffer(READ_SIZE);
  std::uint64_t total = 0;
  // read returns 0 at the end of the input, which ends the loop.
  while (const std::size_t got = input.read(buffer)) {
    try {
      writer.write(std::span(buffer).first(got));
    } catch (const std::out_of_range& error) {
      throw ToolError("image " + quoted_path(options.input) + ": " + error.what(), REFUSED);
    }
    total += got;
  }
  // The same page rule as above, applied to the bytes actually read, for input whose size was not
  // known; the file stays uncommitted when it fails.
  if (total == 0 || total % PAGE_SIZE != 0) {
    throw ToolError(not_whole_pages(options.input, total), REFUSED);
  }
  // Writes any records still held back before the file is committed.
  writer.flush();
  file.commit();
  return {address, total};
}

IntelHexPartition to_bin(const ConvertOptions& options, std::optional<std::uint32_t> address) {
  std::optional<IntelHexReader> reader;
  try {
    // The reader may reject the address and size together with invalid_argument, which is reported
    // with the default status; size_option itself throws ToolError.
    reader.emplace(IntelHexReadOptions{address, size_option(options)});
  } catch (const std::invalid_argument& error) {
    throw ToolError("" + std::string(error.what()));
  }
  // HEX text has no size limit here; the partition it describes is bounded by the reader.
  InputStream input(options.input, "Intel HEX file", UINT64_MAX);
  OutputFile file = output_file_for(options.output, "image file");
  OutputFileSink sink(file);
  try {
    std::vector<std::uint8_t> buffer(READ_SIZE);
    while (const std::size_t got = input.read(buffer)) reader->read(std::span(buffer).first(got));
    // finish writes the assembled partition into the sink and returns where it lies.
    const IntelHexPartition partition = reader->finish(sink);
    file.commit();
    return partition;
  } catch (const IntelHexError& error) {
    throw ToolError(where(options.input, error), REFUSED);
  }
}

void check_options(const ConvertOptions& options) {
  // Each of these options belongs to one direction only, so a mismatch is refused before any file
  // is touched.
  if (options.to == "ihex" && options.size) {
    throw ToolError("--size goes with --to bin: an image's size is its own");
  }
  if (options.to == "bin" && options.record_size) {
    throw ToolError("--record-size goes with --to ihex");
  }
}

}  // namespace

int run_convert(const ConvertOptions& options, std::ostream& out, std::ostream&) {
  check_options(options);
  const std::optional<std::uint32_t> address = address_option(options);
  const bool to_ihex = options.to == "ihex";
  const std::vector<RunInput> inputs{{to_ihex ? "image" : "Intel HEX file", options.input}};
  refuse_inputs(to_ihex ? "Intel HEX file" : "image file", options.output, inputs);
  const IntelHexPartition partition =
      to_ihex ? to_hex(options, address.value_or(0)) : to_bin(options, address);
  out << "Wrote " << quoted_path(options.output) << ": the partition at " << placement(partition)
      << '\n';
  return SUCCESS;
}

void add_convert_command(CLI::App& app, ToolCommand& chosen) {
  // Shared so the parser's writes and the stored closure see the same options.
  auto options = std::make_shared<ConvertOptions>();
  auto* convert = app.add_subcommand(
      "convert",
      "Convert an image to Intel HEX at its flash address, or Intel HEX back to the image");
  convert->add_option("input", options->input, "Image (.bin) for --to ihex; Intel HEX for --to bin")
      ->required();
  convert->add_option("output", options->output, "File to write")->required();
  convert
      ->add_option("--to", options->to,
                   "ihex: Intel HEX records with flash addresses; bin: exactly the partition, "
                   "0xFF where the HEX holds nothing")
      ->required()
      ->check(CLI::IsMember({"ihex", "bin"}))
      ->type_name("{ihex,bin}");
  convert
      ->add_option("--address", options->address,
                   "Flash address of the partition's first byte, decimal or 0x (default: 0 for "
                   "ihex; for bin, the lowest address the HEX holds data at)")
      ->type_name("N");
  convert
      ->add_option("--size", options->size,
                   "bin: the partition's size, a multiple of 4096 (default: up to the end of the "
                   "HEX data)")
      ->type_name("N");
  convert
      ->add_option("--record-size", options->record_size,
                   "ihex: data bytes in each record (default: 32)")
      ->check(CLI::IsMember({16, 32}))
      ->type_name("{16,32}");
  convert->callback([options, &chosen] {
    chosen = [options](const ToolOptions&, std::ostream& out, std::ostream& err) {
      return run_convert(*options, out, err);
    };
  });
}

}  // namespace kelp::tool
