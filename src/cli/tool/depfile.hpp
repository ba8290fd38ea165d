// The rule deps writes: a target and the files it depends on, in the form
// Make includes and Ninja (and CMake) read as a depfile.
//
// The two read names differently, and neither can read every name: what one
// of them cannot read back exactly is refused, naming the character, rather
// than written so that a build stops or remakes its target every time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelp::tool {

// A file of the rule, named as messages name it ("CSV file").
struct RuleFile {
  std::string what;
  std::string path;
};

// `path` made absolute and written so that Make and Ninja read it back:
// blank "\ ", "#" "\#", "$" "$$", ":" "\:". Throws ToolError (status 2) for
// a name one of them cannot read: a control character or line break, ";",
// "|", "=", a wildcard ("*", "?", "["), a character Ninja ends a name at
// (" & ' < > ^ `), a ":" at its end, a backslash before anything but a
// plain character, and in the target "%".
std::string rule_path(const RuleFile& file, bool target);

// The target, a colon and the dependencies, one per line after the first
// (each line but the last ending in a backslash), and a line break.
std::string make_rule(const RuleFile& target, const std::vector<RuleFile>& dependencies);

}  // namespace kelp::tool
