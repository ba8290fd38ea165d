/*
 * Builds the one-line messages of file failures. describe_file() joins the action, the noun and
 * quoted_path() of the path. The two error constructors add their own reason after that start.
 * throw_system_error() and check_path_text() turn a failure into an exception.
 */
#include "io/io_error.hpp"
#include "text/escape.hpp"
#include "text/text.hpp"

#include <cerrno>
#include <utility>

namespace kelp {

KeysFileInTheWay::KeysFileInTheWay(std::string_view noun, const std::string& path,
                                   std::string_view reason)
    : IoError(std::string(noun) + " " + quoted_path(path) + ": " + std::string(reason) +
                  "; a keys file is never replaced",
              {.file = path}) {}

// The base message is built before the members are initialized from the moved parameters, so it
// still reads every string intact.
OutputIsInput::OutputIsInput(std::string output_noun, std::string output, std::string input_noun,
                             std::string input, Relation relation)
    : IoError(output_noun + " " + quoted_path(output) +
                  (relation == Relation::same_file ? " is the " : " holds the ") + input_noun +
                  " " + quoted_path(input) +
                  (relation == Relation::same_file ? "; refusing to overwrite it"
                                                   : "; refusing to replace it"),
              {.file = output}),
      output_noun_(std::move(output_noun)),
      output_(std::move(output)),
      input_noun_(std::move(input_noun)),
      input_(std::move(input)) {}

std::string quoted_path(std::string_view path) {
  const std::string_view shown = shortened(path, MAX_SHOWN_PATH);
  std::string text = "`";
  text += escaped(shown, Escapes::controls);
  // The cut is judged on the unescaped text: escaping makes it longer, so only `shown` against
  // `path` tells whether bytes were dropped.
  if (shown.size() < path.size()) text += "...";
  return text + "`";
}

std::string describe_file(std::string_view action, std::string_view noun, std::string_view path) {
  std::string text(action);
  text += ' ';
  // A noun may say where the path goes: "file {} of key `k`".
  if (const auto at = noun.find("{}"); at != std::string_view::npos) {
    text += noun.substr(0, at);
    text += quoted_path(path);
    text += noun.substr(at + 2);
    return text;
  }
  text += noun;
  text += ' ';
  return text + quoted_path(path);
}

void throw_system_error(int error, std::string_view action, std::string_view noun,
                        std::string_view path) {
  throw std::system_error(error, std::generic_category(), describe_file(action, noun, path));
}

void check_path_text(std::string_view action, std::string_view noun, std::string_view path) {
  // A zero byte would end the string that c_str() hands to the system, so the call would act on a
  // shorter path than the one shown in messages.
  if (path.find('\0') != std::string_view::npos) {
    throw IoError(describe_file(action, noun, path) + ": the path holds a zero byte");
  }
}

}  // namespace kelp
