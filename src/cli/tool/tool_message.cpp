/*
 * Assembles the tool's one-line messages. format_message joins the program name, the level, the
 * place and the hint, skipping a place or hint that is empty. place_in_file and place_in_image
 * build the place from a file position or from an image entry.
 */
#include "cli/tool/tool_message.hpp"

#include "kelp/reader_verify.hpp"
#include "text/hex.hpp"

namespace kelp::tool {

std::string format_message(const ToolMessage& message) {
  std::string line = std::string(PROGRAM) + ": ";
  line += message.level == Level::error ? "error: " : "warning: ";
  if (!message.place.empty()) line += message.place + ": ";
  line += message.text;
  if (!message.hint.empty()) line += "; " + message.hint;
  return line;
}

void write_message(std::ostream& err, const ToolMessage& message) {
  err << format_message(message) << '\n';
}

std::string place_in_file(const std::string& file, std::size_t line, std::size_t column) {
  std::string place = file;
  if (line != 0) place += ':' + std::to_string(line);
  // A column shows only after a line: ("a.csv", 0, 5) gives "a.csv".
  if (line != 0 && column != 0) place += ':' + std::to_string(column);
  return place;
}

std::string place_in_image(const std::string& image, std::size_t page, std::size_t entry,
                           std::string_view key, std::optional<std::uint64_t> file_offset) {
  std::string place = image + ": page " + std::to_string(page) + " entry " + std::to_string(entry);
  std::string detail;
  if (!key.empty()) detail = "key `" + printable_key(key) + "`";
  // The offset follows the key after a comma, or stands alone when the key is empty.
  if (file_offset) {
    detail += (detail.empty() ? "file offset " : ", file offset ") +
              hex_number(*file_offset, HexCase::lower);
  }
  if (!detail.empty()) place += " (" + detail + ")";
  return place;
}

}  // namespace kelp::tool
