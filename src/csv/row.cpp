#include "csv/row.hpp"

#include <stdexcept>

#include "image/key_check.hpp"
#include "io/io_error.hpp"
#include "io/regular_file.hpp"
#include "kelp/errors.hpp"
#include "text/text.hpp"

namespace kelp {

namespace {

// The largest version-2 blob: 255 chunks on fresh pages.
constexpr std::size_t MAX_BLOB_SIZE = MAX_CHUNKS * MAX_CHUNK_SIZE;
// Text forms carry line breaks, blanks and leading zeros besides their data;
// these bounds leave room for any sensible amount of them.
constexpr std::size_t MAX_INTEGER_TEXT = std::size_t{64} << 10;
constexpr std::size_t TEXT_SLACK = std::size_t{64} << 10;

std::string_view required(std::optional<std::string_view> field, const char* what,
                          std::string_view key) {
  if (!field) throw std::invalid_argument("row of key " + quoted(key) + " has no " + what);
  return *field;
}

// The bytes a value of this encoding can store, at most.
std::size_t max_stored_size(Encoding encoding, FormatVersion version) {
  if (encoding == Encoding::string) return MAX_OLD_BLOB_SIZE;
  return version == FormatVersion::v1 ? MAX_OLD_BLOB_SIZE : MAX_BLOB_SIZE;
}

// The largest file whose content a row of this encoding can use.
std::size_t max_file_size(Encoding encoding, FormatVersion version) {
  const std::size_t stored = max_stored_size(encoding, version);
  switch (encoding) {
    case Encoding::u8:
    case Encoding::i8:
    case Encoding::u16:
    case Encoding::i16:
    case Encoding::u32:
    case Encoding::i32:
    case Encoding::u64:
    case Encoding::i64:
      return MAX_INTEGER_TEXT;
    case Encoding::string:
      return stored - 1;  // the zero byte is added
    case Encoding::binary:
      return stored;
    case Encoding::hex2bin:  // two hexadecimal digits a byte
    case Encoding::base64:   // four Base64 characters for three bytes
      return 2 * stored + TEXT_SLACK;
  }
  throw std::invalid_argument("not an encoding");
}

// A file too large for a string or a blob is the row's fault, as the same
// value in the CSV file would be.
[[noreturn]] void refuse_stored_size(std::string_view key, Encoding encoding, FormatVersion version,
                                     std::uint64_t file_size) {
  if (encoding == Encoding::binary && version == FormatVersion::v2) {
    throw InputError(" Input File: Size (" + std::to_string(file_size) + ") of key `" +
                         excerpt(key) + "` needs more than " + std::to_string(MAX_CHUNKS) +
                         " chunks; a blob may have at most " + std::to_string(MAX_CHUNKS) + ".",
                     {.key = std::string(key)});
  }
  const std::uint64_t stored = file_size + (encoding == Encoding::string ? 1 : 0);
  throw InputError(" Input File: Size (" + std::to_string(stored) +
                       ") exceeds max allowed length `" + std::to_string(MAX_OLD_BLOB_SIZE) +
                       "` bytes for key `" + excerpt(key) + "`.",
                   {.key = std::string(key)});
}

void write_file_row(ImageBuilder& builder, std::string_view key, Encoding encoding,
                    std::string_view path, const ValueFileReader& read_file) {
  std::vector<std::uint8_t> content;
  try {
    content = read_file(std::string(path), key, max_file_size(encoding, builder.version()));
  } catch (const InputTooLarge& too_large) {
    const bool stored_as_is = encoding == Encoding::string || encoding == Encoding::binary;
    if (!stored_as_is || !too_large.size()) throw;
    refuse_stored_size(key, encoding, builder.version(), *too_large.size());
  }
  builder.add(key, encoding, ValueView::bytes(content));
}

}  // namespace

std::vector<std::uint8_t> read_value_file(const std::string& path, std::string_view key,
                                          std::size_t max_bytes) {
  return read_regular_file(path, "file {} of key " + quoted(key), max_bytes);
}

void write_row(ImageBuilder& builder, const Row& row, const ValueFileReader& read_file,
               RowField* reached) {
  RowField unused = RowField::key;
  RowField& at = reached != nullptr ? *reached : unused;
  at = RowField::key;
  if (!row.key) throw std::invalid_argument("row has no key");
  const std::string_view key = *row.key;
  check_key(key);
  if (row.type == "namespace") {
    builder.add_namespace(key);
    return;
  }
  at = RowField::encoding;
  const std::string_view name = required(row.encoding, "encoding", key);
  at = RowField::value;
  if (!row.value) throw std::invalid_argument("row of key " + quoted(key) + " has no value");
  at = RowField::encoding;
  const auto encoding = parse_encoding(name);
  if (!encoding) {
    std::string lower(name);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    throw InputError(excerpt(lower) + ": Unsupported encoding", {.key = std::string(key)});
  }
  at = RowField::value;
  if (row.type == "file") {
    write_file_row(builder, key, *encoding, row.value->data(), read_file);
  } else {
    builder.add(key, *encoding, *row.value);
  }
}

}  // namespace kelp
