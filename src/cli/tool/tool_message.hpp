// The one shape of kelp_partition_tool's messages on standard error:
// "kelp_partition_tool: error: PLACE: message; hint", built from fields
// (place, message, hint) so that no caller composes or reads the prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kelp/errors.hpp"

namespace kelp::tool {

inline constexpr const char* PROGRAM = "kelp_partition_tool";

enum class Level { error, warning };

struct ToolMessage {
  Level level = Level::error;
  std::string place;  // "FILE:LINE:COLUMN", "FILE", "IMAGE: page P entry E (key `k`)" or none
  std::string text;   // what is wrong, without prefix
  std::string hint;   // what would help, or none
};

// The message as one line, without its line break.
std::string format_message(const ToolMessage& message);

// Writes the message and its line break.
void write_message(std::ostream& err, const ToolMessage& message);

// "FILE:LINE:COLUMN"; a line or column of 0 is left out.
std::string place_in_file(const std::string& file, std::size_t line, std::size_t column = 0);

// "IMAGE: page P entry E (key `k`, file offset 0x...)"; an empty key is
// left out, and so is the file offset when the image starts the file.
std::string place_in_image(const std::string& image, std::size_t page, std::size_t entry,
                           std::string_view key,
                           std::optional<std::uint64_t> file_offset = std::nullopt);

}  // namespace kelp::tool
