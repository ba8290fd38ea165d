// Every error kind the library throws, with where the failure is as fields,
// so that a caller shows or sorts failures without reading their text.
//
// Messages carry no presentation: no "Error: " prefix, no leading blank.
// The exceptions are the texts the generator and its call interface specify
// (InputError, InsufficientSizeError); their what() stays that text, and
// message() gives it without the presentation.
//
// Besides these kinds the library throws standard exceptions, each for one
// kind of failure:
// - std::invalid_argument: an argument or option that cannot work, a value
//   that does not convert to its encoding, a key the cipher refuses;
// - std::out_of_range: a number outside what its encoding holds, an item
//   after the last namespace number, a page the image does not have;
// - std::system_error: a system call failed; code() is its errno;
// - std::logic_error: a call out of order, such as adding to a finished
//   builder;
// - std::runtime_error: the cryptographic library failed;
// - std::bad_alloc: memory ran out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelp {

// Where a failure is. A field is set only when it applies: a CSV row has a
// file, line, column and key; an item of an image has a page, entry and key.
struct ErrorPlace {
  std::optional<std::string> file{};    // as its path was given
  std::optional<std::uint64_t> line{};  // from 1
  std::optional<std::size_t> column{};  // from 1, in bytes
  std::optional<std::string> key{};     // the item's key, as stored
  std::optional<std::size_t> page{};    // from 0
  std::optional<std::size_t> entry{};   // from 0, within the page

  bool operator==(const ErrorPlace&) const = default;
};

// Common base of the library's own error kinds. Catch it to show any of
// them: message() beside the place, or what() alone.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, ErrorPlace place = {})
      : std::runtime_error(message), message_(message), place_(std::move(place)) {}

  // The problem alone: no prefix, no place.
  const std::string& message() const { return message_; }
  const ErrorPlace& place() const { return place_; }

 protected:
  // For a kind whose what() is a fixed text or names the place too.
  Error(const std::string& shown, std::string message, ErrorPlace place)
      : std::runtime_error(shown), message_(std::move(message)), place_(std::move(place)) {}

 private:
  std::string message_;
  ErrorPlace place_;
};

// The builder's refusals of an item, as its callers since the call
// interface know them: InputError, InsufficientSizeError, PageFullError and
// CsvBuildError. Every other kind derives from Error alone, so that a
// handler of KelpError sees only these.
class KelpError : public Error {
 public:
  using Error::Error;
};

// What went wrong, for any exception: message() of the library's own kinds,
// what() of any other.
inline std::string error_message(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->message();
  return error.what();
}

// A bad input row: a key too long, a value too long for its encoding and
// format version, an odd-length hex2bin value, an unsupported encoding. The
// row is not written. what() is the generator's own text, which may start
// with a blank; place().key names the row's key when it has one.
class InputError : public KelpError {
 public:
  explicit InputError(const std::string& text, ErrorPlace place = {})
      : KelpError(text, std::string(trimmed(text)), std::move(place)) {}

 private:
  static std::string_view trimmed(std::string_view text) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    return text;
  }
};

// The generator's text for InsufficientSizeError.
inline constexpr const char* INSUFFICIENT_SIZE_MESSAGE =
    "Error: Size parameter is less than the size of data in csv.Please increase size.";

// The partition has no room left for the page an item needs. Nothing more
// can be added; what() is the generator's text, message() the same without
// its "Error: ".
class InsufficientSizeError : public KelpError {
 public:
  InsufficientSizeError() : KelpError(INSUFFICIENT_SIZE_MESSAGE, std::string(REASON), {}) {}

 private:
  static constexpr std::string_view PREFIX = "Error: ";
  static constexpr std::string_view REASON =
      std::string_view(INSUFFICIENT_SIZE_MESSAGE).substr(PREFIX.size());
  static_assert(std::string_view(INSUFFICIENT_SIZE_MESSAGE).starts_with(PREFIX));
};

// A page cannot take the item; raised before anything is written. The
// builder asks the page first, so only a page's direct callers see it.
class PageFullError : public KelpError {
 public:
  PageFullError() : KelpError("the page has no room for the item") {}
};

// A CSV file that cannot be read, or not as the run needs it. what() names
// the place ("CSV file `rows.csv` line 3 is not valid UTF-8"); message()
// says the problem alone ("the line is not valid UTF-8"); place() has the
// file and line.
class CsvError : public Error {
 public:
  enum class Kind : std::uint8_t {
    unreadable,       // a read failed; the detail is the system's reason
    not_utf8,         // the line is not UTF-8
    line_too_long,    // the line is longer than the bound
    missing_columns,  // the header lacks columns a row needs; the detail names them
    no_key_field,     // the row ends before the key column
  };

  // `line` 0 stands for no line, as for a file that cannot be read at all.
  CsvError(Kind kind, const std::string& file, std::size_t line, const std::string& detail = {});
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The CSV file, or one of its rows, cannot be built into an image. place()
// has the file, the row's line (none when the failure is not a row's), the
// column of the field the row failed at (none for the whole line) and the
// row's key when it has one.
class CsvBuildError : public KelpError {
 public:
  enum class Kind : std::uint8_t {
    csv,                // not CSV as the generator reads it: not UTF-8, a row without a key
    input,              // a key or value too long, an odd-length hex2bin value (InputError)
    insufficient_size,  // no page left for the row (InsufficientSizeError)
    conversion,         // a value that does not convert, a missing field
    range,              // an integer outside its encoding, an item after 255 namespaces
    value_file,         // the file a "file" row names cannot be read
  };

  CsvBuildError(Kind kind, const std::string& message, ErrorPlace place)
      : KelpError(message, std::move(place)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A content document that cannot be built. `path` is where in the document
// the fault is ("namespaces[2].keys[5].value"), empty for the document as a
// whole; the message names neither the path nor the file.
class ContentDocumentError : public Error {
 public:
  ContentDocumentError(const std::string& message, std::string path)
      : Error(message), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Text that is not the Intel HEX of a partition. place() has the line and
// column (from 1): no column for the whole line, no line for the whole text
// (no end-of-file record, no data).
class IntelHexError : public Error {
 public:
  IntelHexError(const std::string& message, std::uint64_t line, std::size_t column)
      : Error(message, {.line = line == 0 ? std::nullopt : std::optional(line),
                        .column = column == 0 ? std::nullopt : std::optional(column)}) {}
};

// One reason to refuse a batch. `file` is the values table, the template, or
// an output in the way; `line` and `column` count from 1, 0 meaning the
// whole file or the whole line.
struct BatchProblem {
  std::string file;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string message;

  bool operator==(const BatchProblem&) const = default;
};

// "devices.csv line 4, column 2: ..." (the line and column left out when 0).
std::string to_string(const BatchProblem& problem);

// The batch is refused, before anything is written: every problem found in
// the template, the values table and the output directory, sorted by file
// (template, values table, outputs), line and column. The message is a
// summary; the problems carry the places.
class BatchError : public Error {
 public:
  explicit BatchError(std::vector<BatchProblem> problems);
  const std::vector<BatchProblem>& problems() const { return problems_; }

 private:
  std::vector<BatchProblem> problems_;
};

// The batch ended by a stop request; nothing it wrote stays.
class BatchStopped : public Error {
 public:
  BatchStopped() : Error("the batch was stopped; nothing it wrote stays") {}
};

// A file cannot be read or written for a reason the system did not give (a
// path holding a zero byte, an input that is not a regular file where one
// is required). Failures with an errno are std::system_error.
class IoError : public Error {
 public:
  using Error::Error;
};

// An input larger than the caller allows, refused before it is read whole.
class InputTooLarge : public IoError {
 public:
  InputTooLarge(const std::string& message, std::uint64_t limit,
                std::optional<std::uint64_t> size = std::nullopt)
      : IoError(message), limit_(limit), size_(size) {}
  std::uint64_t limit() const { return limit_; }
  // The size of a regular file, refused from it; none for a stream.
  std::optional<std::uint64_t> size() const { return size_; }

 private:
  std::uint64_t limit_;
  std::optional<std::uint64_t> size_;
};

// An output would replace a keys file, the only copy of a key. place().file
// is the keys file, as the output's path was given.
class KeysFileInTheWay : public IoError {
 public:
  KeysFileInTheWay(std::string_view noun, const std::string& path, std::string_view reason);
};

// An output would replace, or remove, a file the run reads: "<output noun>
// `o` is the <input noun> `i`; refusing to overwrite it", or for a directory
// replaced as a whole, "<output noun> `o` holds the <input noun> `i`;
// refusing to replace it". place().file is the output.
class OutputIsInput : public IoError {
 public:
  enum class Relation : std::uint8_t { same_file, inside };
  OutputIsInput(std::string output_noun, std::string output, std::string input_noun,
                std::string input, Relation relation = Relation::same_file);
  const std::string& output_noun() const { return output_noun_; }
  const std::string& output() const { return output_; }
  const std::string& input_noun() const { return input_noun_; }
  const std::string& input() const { return input_; }

 private:
  std::string output_noun_, output_, input_noun_, input_;
};

// A destination that must not be replaced already exists, such as a keys
// file: a std::system_error with code EEXIST, as the system would give.
class DestinationExists : public std::system_error {
 public:
  explicit DestinationExists(const std::string& what_arg)
      : std::system_error(std::make_error_code(std::errc::file_exists), what_arg) {}
};

}  // namespace kelp
