/*
 * Writes a dependency rule in the part of Make and Ninja syntax that both read the same way.
 * make_rule joins the target and dependencies after passing each through rule_path. rule_path
 * makes the path absolute and normalized, then walks it byte by byte. Characters neither tool can
 * read throw through refuse. Runs of backslashes stay only before a plain character. Blanks, '#'
 * and ':' get a backslash, and '$' is doubled.
 */
#include "cli/tool/depfile.hpp"

#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/tool/tool_files.hpp"
#include "io/io_error.hpp"

namespace kelp::tool {

namespace {

// Characters that both read as themselves, besides letters and digits
// (Ninja's plain characters, less those Make treats specially).
constexpr std::string_view PLAIN = "+,/_.~(){}]@!-";

bool is_plain(unsigned char c) {
  // Bytes from 0x80 up count as plain, so UTF-8 names pass through unchanged.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         PLAIN.find(static_cast<char>(c)) != std::string_view::npos;
}

// Why Make or Ninja cannot read `c` in a name; none when an escape or the
// character itself does.
std::optional<std::string> unreadable(unsigned char c) {
  if (c == '\n' || c == '\r') return "a line break, which ends a rule";
  if (c < 0x20 || c == 0x7F) return "a control character, which Ninja cannot read in a name";
  switch (c) {
    case ';':
      return "`;`, which Make reads as the start of a recipe and Ninja as the end of a name";
    case '|':
      return "`|`, which Make reads as the start of order-only prerequisites and Ninja as the "
             "end of a name";
    case '=':
      return "`=`, which Make reads as a variable assignment";
    case '*':
    case '?':
    case '[':
      return std::string("`") + static_cast<char>(c) + "`, which Make reads as a wildcard";
    case '"':
    case '&':
    case '\'':
    case '<':
    case '>':
    case '^':
    case '`':
      return std::string("`") + static_cast<char>(c) + "`, which Ninja reads as the end of a name";
    default:
      return std::nullopt;
  }
}

[[noreturn]] void refuse(const RuleFile& file, const std::string& reason) {
  throw ToolError("the " + file.what + " " + quoted_path(file.path) + " holds " + reason +
                  "; a Make rule cannot name it");
}

std::string absolute_of(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

std::string rule_path(const RuleFile& file, bool target) {
  const std::string path = absolute_of(file.path);
  std::string written;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (const auto reason = unreadable(c)) refuse(file, *reason);
    if (c == '\\') {
      // A backslash stays as it is only before a plain character, where
      // neither reads it as an escape.
      std::size_t next = i;
      while (next < path.size() && path[next] == '\\') ++next;
      // The character after the whole run decides: "a\b" keeps its backslash, while a backslash
      // before a blank or at the end is refused.
      if (next == path.size() || !is_plain(static_cast<unsigned char>(path[next]))) {
        refuse(file,
               "a backslash before a blank, `#`, `$`, `:` or the end of the name, which "
               "Make and Ninja read as an escape");
      }
      written.append(path, i, next - i);
      // Set to the run's last backslash so the loop's ++i handles the character after the run
      // normally.
      i = next - 1;
      continue;
    }
    // A ':' anywhere else is escaped below.
    if (c == ':' && i + 1 == path.size()) {
      refuse(file, "a `:` at its end, which Ninja reads as the end of a target");
    }
    if (c == '%' && target) {
      refuse(file, "`%`, which Make reads as a pattern in a target and Ninja cannot escape");
    }
    if (c == ' ' || c == '#' || c == ':') written += '\\';
    if (c == '$') written += '$';
    written += static_cast<char>(c);
  }
  return written;
}

std::string make_rule(const RuleFile& target, const std::vector<RuleFile>& dependencies) {
  std::string rule = rule_path(target, true) + ":";
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    // Two dependencies give "T: A \", then "  B" and the line break.
    rule += i == 0 ? " " : " \\\n  ";
    rule += rule_path(dependencies[i], false);
  }
  return rule + '\n';
}

}  // namespace kelp::tool
