/*
 * Opens the part of an image file that a reading command reads: the whole file, or the window that
 * --offset and --length give, each checked to be a multiple of 4096 and to lie within the file.
 * With a keys file the window is decrypted in place and its written entries are sampled. A key
 * under which none verifies is refused, and the message names a plain image when a fresh read of
 * the file verifies. read_key tells text keys files from raw ones.
 */
#include "cli/tool/image_partition.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/tool/number_option.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_message.hpp"
#include "crypto/wipe.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/reader.hpp"

namespace kelp::tool {

namespace {

// read_file is asked for at most 1 << 20 = 1,048,576 bytes of a keys file.
constexpr std::size_t KEYS_FILE_LIMIT = 1 << 20;
constexpr std::size_t HEX_KEY_DIGITS = 2 * EncryptionKey::SIZE;

bool is_hex_digit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Printable ASCII 0x20 to 0x7E, tab, line feed and carriage return count as text; a single other
// byte makes read_key treat the file as raw bytes.
bool is_text(std::uint8_t c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

// The digits of a keys file of text, or why it holds no key.
std::span<const std::uint8_t> hex_digits_of(std::span<const std::uint8_t> bytes,
                                            const std::string& path) {
  std::span<const std::uint8_t> digits = bytes;
  // A final "\n" and then a "\r" before it are dropped, so "\r\n" and "\n" endings both pass; any
  // other white space stays and fails as a non-digit.
  if (!digits.empty() && digits.back() == '\n') digits = digits.first(digits.size() - 1);
  if (!digits.empty() && digits.back() == '\r') digits = digits.first(digits.size() - 1);
  const auto bad = std::find_if_not(digits.begin(), digits.end(), is_hex_digit);
  std::string problem;
  if (bad != digits.end()) {
    // Positions count from 1 in the trimmed text, so "12z…" names character 3.
    problem =
        "character " + std::to_string(bad - digits.begin() + 1) + " is not a hexadecimal digit";
  } else if (digits.size() != HEX_KEY_DIGITS) {
    // Every character is a digit but the count is wrong: 127 digits after trimming gives "it holds
    // 127 hexadecimal digits".
    problem = "it holds " + std::to_string(digits.size()) + " hexadecimal digits";
  } else {
    return digits;
  }
  throw ToolError("keys file `" + path + "` is text but not a key: " + problem +
                  "; a key as text is exactly 128 hexadecimal digits and at most a final line "
                  "break");
}

// Both --offset and --length must be multiples of this.
constexpr std::uint64_t FLASH_PAGE = 4096;

// A number of option `name` that is a whole number of pages.
std::uint64_t page_multiple(const std::string& name, const std::string& text) {
  const std::uint64_t value = number_option(name.c_str(), text);
  // 0x1000 (4096) passes; 6000 leaves a remainder of 1904 and is refused.
  if (value % FLASH_PAGE != 0) {
    throw ToolError("" + name + " " + text + " is not a multiple of 4096, the page size");
  }
  return value;
}

FileWindow window_of(const PartitionOptions& options) {
  FileWindow window;
  if (options.offset) window.offset = page_multiple(options.offset_name, *options.offset);
  if (options.length) {
    window.length = page_multiple(options.length_name, *options.length);
    // Zero is a multiple of 4096, so an empty partition needs its own refusal.
    if (*window.length == 0) {
      throw ToolError("" + options.length_name +
                      " 0 holds no page; a partition is at least 4096 bytes");
    }
  }
  return window;
}

// Says how the window given by `options` misses the file.
ToolError beyond_file(const std::string& path, const PartitionOptions& options,
                      const WindowBeyondFile& error) {
  const std::string file = "`" + path + "` (" + std::to_string(error.file_size) + " bytes)";
  // When no --offset was given, the offset shown is 0.
  if (error.offset_beyond) {
    return ToolError("" + options.offset_name + " " + options.offset.value_or("0") +
                     " lies at or past the end of " + file);
  }
  std::string given = options.length_name + " " + *options.length;
  // The offset is named too when it was given, as in "--offset 0x1000 with --length 0x2000 reaches
  // past the end of …".
  if (options.offset) given = options.offset_name + " " + *options.offset + " with " + given;
  return ToolError("" + given + " reaches past the end of " + file);
}

InputBytes open_window(const std::string& path, const PartitionOptions& options) {
  // With neither option the whole file is read and no window is checked.
  if (!options.offset && !options.length) return InputBytes(path, MAX_IMAGE_SIZE);
  const FileWindow window = window_of(options);
  try {
    return InputBytes(path, MAX_IMAGE_SIZE, window);
  } catch (const WindowBeyondFile& error) {
    throw beyond_file(path, options, error);
  }
}

}  // namespace

void add_partition_options(CLI::App& command, PartitionOptions& options, const std::string& suffix,
                           const std::string& whose) {
  command
      .add_option("--offset" + suffix, options.offset,
                  "Read the partition at this offset of a larger file, such as a whole-flash "
                  "read-out (decimal or 0x, a multiple of 4096)" +
                      whose)
      ->type_name("N");
  command
      .add_option("--length" + suffix, options.length,
                  "The partition's size in that file (default: the rest of the file)" + whose)
      ->type_name("N");
  // Stored so that messages name the option as this command spells it, such as --offset-a for
  // suffix "-a".
  options.offset_name = "--offset" + suffix;
  options.length_name = "--length" + suffix;
}

EncryptionKey read_key(const std::string& path) {
  std::vector<std::uint8_t> bytes = read_file(path, "keys file", KEYS_FILE_LIMIT);
  const ScopedWipe wipe(bytes);
  // An empty file is not text here: it falls through to the size check, which reports 0 bytes.
  if (!bytes.empty() && std::all_of(bytes.begin(), bytes.end(), is_text)) {
    const auto digits = hex_digits_of(bytes, path);
    return EncryptionKey::from_hex({reinterpret_cast<const char*>(digits.data()), digits.size()});
  }
  if (bytes.size() < EncryptionKey::SIZE) {
    throw ToolError("keys file `" + path + "` holds " + std::to_string(bytes.size()) +
                    " bytes; a key needs 64 bytes or 128 hexadecimal digits");
  }
  // Only the first EncryptionKey::SIZE bytes are the key; whatever follows is not used.
  return EncryptionKey::from_bytes(std::span(bytes).first(EncryptionKey::SIZE));
}

ImagePartition::ImagePartition(const std::string& path, const std::optional<std::string>& key_path,
                               const PartitionOptions& partition)
    : path_(path), file_(open_window(path, partition)) {
  // This repeats the parse open_window already did on the same text. With only --length given the
  // recorded offset is 0, for which file_offset gives none.
  if (partition.offset || partition.length) partition_offset_ = window_of(partition).offset;
  if (!key_path) {
    // Without a key the bytes stay as read and are only sampled.
    sample_ = sample_written_entries(file_.bytes());
    return;
  }
  const EncryptionKey key = read_key(*key_path);
  // decrypt_image writes into file_'s bytes, so file_ is readied for writing first.
  file_.prepare_for_writing();
  try {
    decrypt_image(file_.bytes(), key, TrailingBytes::kept);
  } catch (const std::exception& error) {
    throw ToolError("cannot decrypt image `" + path + "` with keys file `" + *key_path +
                    "`: " + error.what());
  }
  sample_ = sample_written_entries(file_.bytes());
  // Once some entry verifies, the key is taken as the right one.
  if (!sample_.none_verify()) return;
  std::string message = "the key in `" + *key_path + "` does not decrypt `" + path +
                        "`: none of its " + std::to_string(sample_.failed) +
                        " written entries verifies";
  // A file can be read again as it is: a plain image given a key says so.
  if (file_.mapped() && sample_written_entries(open_window(path, partition).bytes()).some_verify) {
    message += "; it is not encrypted: read it without --key";
  }
  throw ToolError(message);
}

std::string ImagePartition::hint() const {
  if (!nothing_verifies()) return "";
  return format_message({Level::warning, path_, "no written entry verifies",
                         "if the image is encrypted, give its keys file with --key"});
}

void ImagePartition::require_content() const {
  if (!nothing_verifies()) return;
  // Unlike hint, this ends the command with status CANNOT_RUN.
  throw ToolError("no written entry verifies, so it holds no value to read", CANNOT_RUN, path_,
                  "if the image is encrypted, give its keys file with --key");
}

}  // namespace kelp::tool
