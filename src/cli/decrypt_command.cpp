/*
 * Decrypts an image page by page into an output file that is committed only at the end, and checks
 * the written entries of each full decrypted page. Extensions are checked and the key is read
 * before any directory is created, and the output is refused when it names the input or the keys
 * file. When no entry verifies, the key is taken to be wrong and commit is never reached. Partial
 * failures still commit the image but list the failing entries and return GEN_REFUSED.
 */
#include "decrypt_command.hpp"

#include <ostream>
#include <string>
#include <vector>

#include "cli/common/key_input.hpp"
#include "cli/common/paths.hpp"
#include "cli/common/run_end.hpp"
#include "cli/common/size_check.hpp"
#include "io/input_stream.hpp"
#include "io/io_error.hpp"
#include "io/output_file.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/format.hpp"
#include "kelp/reader_written_entries.hpp"
#include "text/hex.hpp"
#include "text/text.hpp"

namespace kelp {

namespace {

// Caps the listing so a badly damaged image does not flood the error stream; the remaining
// failures are reported as a count.
constexpr std::size_t MAX_LISTED_ENTRIES = 20;

// The written entries of the decrypted image that do not verify, and how
// many do.
struct EntryTally {
  std::size_t verified = 0;
  std::vector<WrittenEntry> failed;

  // Entry offsets are made image offsets by adding the page's position, and the page index comes
  // from that position; for example, position 2 * PAGE_SIZE gives page 2.
  void add(std::span<const std::uint8_t> page, std::uint64_t position) {
    for (WrittenEntry entry : check_written_entries(page).entries) {
      if (entry.verifies) {
        ++verified;
        continue;
      }
      entry.page = static_cast<std::size_t>(position / PAGE_SIZE);
      entry.offset += position;
      failed.push_back(std::move(entry));
    }
  }
};

// Example: 3 failures among 10 entries give "Error: 3 of the 10 written entries of <input> do not
// verify after decryption:", followed by one line per failure, up to the cap.
std::string failures_message(const EntryTally& tally, const std::string& input) {
  std::string message = "Error: " + std::to_string(tally.failed.size()) + " of the " +
                        std::to_string(tally.failed.size() + tally.verified) +
                        " written entries of " + quoted_path(input) +
                        " do not verify after decryption:";
  for (std::size_t i = 0; i < tally.failed.size() && i < MAX_LISTED_ENTRIES; ++i) {
    const WrittenEntry& entry = tally.failed[i];
    message += "\n  page " + std::to_string(entry.page) + " entry " + std::to_string(entry.entry) +
               " (offset " + hex_number(entry.offset) + ")";
    if (entry.key) message += ", key " + quoted(*entry.key);
    message += ": " + entry.problem;
  }
  if (tally.failed.size() > MAX_LISTED_ENTRIES) {
    message += "\n  ... and " + std::to_string(tally.failed.size() - MAX_LISTED_ENTRIES) + " more";
  }
  return message;
}

int write_decrypted(const DecryptCommandOptions& options, std::ostream& out, std::ostream& err) {
  for (const std::string* path : {&options.input, &options.key, &options.output}) {
    if (!has_bin_extension(*path)) throw extension_refusal(*path);
  }
  const EncryptionKey key = read_key_file(options.key, "keys file");

  const std::string output = set_target_filepath(options.outdir, options.output, out).second;
  refuse_same_file("output", output, "input image", options.input);
  refuse_same_file("output", output, "keys file", options.key);
  InputStream input(options.input, "encrypted image", MAX_PARTITION_SIZE);
  OutputFile decrypted(output, "decrypted image");

  // Page by page: the image is never held whole.
  const ImageDecryptor decryptor(key);
  std::vector<std::uint8_t> page(PAGE_SIZE);
  std::uint64_t position = 0;
  EntryTally tally;
  // got starts at PAGE_SIZE so the loop is entered, and a short read ends the loop after that
  // piece. An input that is an exact number of pages ends with an empty read, which passes the
  // slot check and writes nothing.
  for (std::size_t got = PAGE_SIZE; got == PAGE_SIZE; position += got) {
    got = input.read(page);
    const auto piece = std::span(page).first(got);
    // A tail that is not a whole number of entry slots is refused before it is decrypted; pages
    // already written stay uncommitted.
    if (got % SINGLE_ENTRY_SIZE != 0) {
      throw RunEnd::error("encrypted image `" + options.input + "` ends with a piece of " +
                          std::to_string(got % SINGLE_ENTRY_SIZE) +
                          " bytes that is not a whole 32-byte entry slot; nothing was written.");
    }
    decryptor.decrypt(piece, position);
    // Only full pages are checked, so a shorter final piece is decrypted and written but not
    // counted.
    if (got == PAGE_SIZE) tally.add(piece, position);
    decrypted.write(piece);
  }
  // An image with no written entries leaves the tally empty, is committed, and succeeds.
  if (tally.verified == 0 && !tally.failed.empty()) {
    throw RunEnd::error("the key in " + quoted_path(options.key) + " does not decrypt " +
                        quoted_path(options.input) + ": none of its " +
                        std::to_string(tally.failed.size()) +
                        " written entries verifies; nothing was written.");
  }
  decrypted.commit();
  out << "\nCreated KELP decrypted binary: ===> " << output << '\n';
  // Partial failures return GEN_REFUSED, but only after the image is committed and announced.
  if (tally.failed.empty()) return GEN_SUCCESS;
  err << failures_message(tally, options.input) << '\n';
  return GEN_REFUSED;
}

}  // namespace

int decrypt(const DecryptCommandOptions& options, std::ostream& out, std::ostream& err) {
  return run_command(out, err, [&] { return write_decrypted(options, out, err); });
}

}  // namespace kelp
