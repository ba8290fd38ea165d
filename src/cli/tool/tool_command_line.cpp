/*
 * Builds the kelp_partition_tool command line with CLI11 and runs the one command given.
 * add_commands binds each subcommand's options into one shared ToolOptions and gives each
 * subcommand a callback that stores its run function in `chosen`. tidy_help then rewrites the help
 * text for all of them, so it must run after add_commands. run_tool_main parses, replaces `-`
 * arguments through resolve_dashes, and hands the stored function to run_chosen. run_chosen turns
 * every exception the command throws into one message on standard error and an exit status.
 */
#include "cli/tool/tool_command_line.hpp"

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <new>

#include "cli/common/run_end.hpp"
#include "cli/tool/batch_command.hpp"
#include "cli/tool/build_command.hpp"
#include "cli/tool/convert_command.hpp"
#include "cli/tool/tool_commands.hpp"
#include "cli/tool/tool_files.hpp"
#include "cli/tool/tool_message.hpp"
#include "csv/csv_reader.hpp"
#include "io/interrupt_cleanup.hpp"

namespace kelp::tool {

namespace {

// Input arguments given as `-` are replaced by this path, so the commands open standard input like
// any named file.
constexpr const char* STANDARD_INPUT = "/dev/stdin";

constexpr const char* KEY_HELP =
    "Keys file of an encrypted image: its first 64 bytes, or 128 hexadecimal digits";

using Command = std::function<int(const ToolOptions&, std::ostream&, std::ostream&)>;

// Options shared by the commands that read one image: the positional image path, an optional keys
// file, and the options that place the partition within its file.
void add_image(CLI::App& command, ToolOptions& options) {
  command.add_option("image", options.image, "Partition image to read")->required();
  command.add_option("--key", options.key, KEY_HELP)->type_name("KEYS.bin");
  add_partition_options(command, options.partition);
}

// The first choice is only named as the default in help; the value itself starts as "text" in
// ToolOptions and is checked against `choices` only when --format is given.
void add_format(CLI::App& command, ToolOptions& options, const std::vector<std::string>& choices) {
  const std::string& first = choices.front();
  command.add_option("--format", options.format, "Output form (default: " + first + ")")
      ->check(CLI::IsMember(choices))
      ->type_name("{" + first + ",json}");
}

void add_commands(CLI::App& app, ToolOptions& options, Command& chosen) {
  auto* dump = app.add_subcommand("dump", "Show an image page by page and entry by entry");
  add_image(*dump, options);
  add_format(*dump, options, {"text", "json"});
  // A callback runs only for the subcommand that was parsed, so `chosen` ends up holding the run
  // function of the command given; it is captured by reference and filled during parse.
  dump->callback([&] { chosen = run_dump; });

  auto* verify = app.add_subcommand(
      "verify", "Report every format violation (exit 1) and what a device may leave (notes)");
  add_image(*verify, options);
  add_format(*verify, options, {"text", "json"});
  verify->callback([&] { chosen = run_verify; });

  auto* export_command = app.add_subcommand(
      "export", "Write the content as a CSV file the generator reads, or as JSON");
  add_image(*export_command, options);
  add_format(*export_command, options, {"csv", "json"});
  export_command->add_option("-o,--output", options.output, "File to write (JSON: default stdout)")
      ->type_name("OUT.csv");
  export_command->callback([&] {
    // ToolOptions starts format as "text", which export does not offer; an export without --format
    // becomes CSV here, before resolve_dashes checks whether CSV is sent to standard output.
    if (options.format == "text") options.format = "csv";
    chosen = run_export;
  });

  auto* map = app.add_subcommand(
      "map",
      "Write the image as a page map in one HTML file: every entry coloured by what it holds, "
      "hover for its key and value, the findings of verify beside it (exit 1 if there are "
      "violations)");
  add_image(*map, options);
  map->add_option("-o,--output", options.output, "HTML file to write")
      ->required()
      ->type_name("MAP.html");
  map->callback([&] { chosen = run_map; });

  auto* diff =
      app.add_subcommand("diff", "Compare the content of two images (exit 1 if it differs)");
  // diff fills the same image field as the one-image commands, plus other_image, which
  // memory_message and resolve_dashes both read.
  diff->add_option("image_a", options.image, "First image")->required();
  diff->add_option("image_b", options.other_image, "Second image")->required();
  diff->add_option("--key", options.key, std::string(KEY_HELP) + " (both images)")
      ->type_name("KEYS.bin");
  diff->add_option("--key-a", options.key_a, "Keys file of the first image alone")
      ->type_name("KEYS.bin");
  diff->add_option("--key-b", options.key_b, "Keys file of the second image alone")
      ->type_name("KEYS.bin");
  // Three sets of partition options: the unsuffixed set applies to both images, and the -a and -b
  // sets apply to one image alone.
  add_partition_options(*diff, options.partition, "", " (both images)");
  add_partition_options(*diff, options.partition_a, "-a", " (the first image alone)");
  add_partition_options(*diff, options.partition_b, "-b", " (the second image alone)");
  add_format(*diff, options, {"text", "json"});
  diff->callback([&] { chosen = run_diff; });

  auto* size = app.add_subcommand(
      "size",
      "The smallest partition size that holds a CSV file's rows, and how full each page is");
  size->add_option("csv", options.csv, "CSV file in the generator's format")->required();
  // Only versions 1 and 2 pass the check; without the option, version stays 2 from ToolOptions.
  size->add_option("--version", options.version, "Format version (default: 2)")
      ->check(CLI::IsMember({1, 2}))
      ->type_name("{1,2}");
  add_format(*size, options, {"text", "json"});
  size->callback([&] { chosen = run_size; });

  auto* deps = app.add_subcommand(
      "deps", "The files an image made from a CSV file depends on, as a Make rule (a depfile)");
  deps->add_option("csv", options.csv, "CSV file in the generator's format")->required();
  deps->add_option("--target", options.target, "The image the CSV file makes")
      ->required()
      ->type_name("IMAGE.bin");
  deps->add_option("-o,--output", options.output, "File to write (default: standard output)")
      ->type_name("IMAGE.d");
  deps->add_option("--link-dir", options.link_dir,
                   "Name each file by a symbolic link in this directory (replaced as a whole), "
                   "for names a depfile cannot hold")
      ->type_name("DIR");
  deps->callback([&] { chosen = run_deps; });

  auto* check = app.add_subcommand(
      "check", "Every problem of a CSV file, with its line and column (exit 1 on an error)");
  check->add_option("csv", options.csv, "CSV file in the generator's format")->required();
  check->add_option("--size", options.size, "Partition size the rows must fit")->type_name("SIZE");
  check->add_option("--version", options.version, "Format version (default: 2)")
      ->check(CLI::IsMember({1, 2}))
      ->type_name("{1,2}");
  add_format(*check, options, {"text", "json"});
  check->add_flag("--strict", options.strict, "Exit 1 on warnings too");
  check->callback([&] { chosen = run_check; });

  // These three add their own subcommands and are handed `chosen` to fill in the same way.
  add_batch_command(app, chosen);
  add_convert_command(app, chosen);
  add_build_command(app, chosen);
}

// What the command was reading when memory ran out.
std::string memory_message(const std::string& command, const ToolOptions& options) {
  std::string inputs;
  // convert and build get a message without inputs. size, deps and check name their CSV file, diff
  // names both images, and any other command names its one image, each with the size from
  // shown_with_size.
  if (command == "convert" || command == "build") return "not enough memory for " + command;
  if (command == "size" || command == "deps" || command == "check") {
    inputs = "CSV file " + shown_with_size(options.csv);
  } else if (command == "diff") {
    inputs =
        "images " + shown_with_size(options.image) + " and " + shown_with_size(options.other_image);
  } else {
    inputs = "image " + shown_with_size(options.image);
  }
  return "not enough memory for " + command + " of " + inputs;
}

// `-` for standard input and output: an input named `-` is read from
// /dev/stdin, an output named `-` is standard output, as when it is left out.
// Throws ToolError where `-` cannot be used.
void resolve_dashes(const std::string& command, ToolOptions& options) {
  // Checked before the replacement below, which would turn both paths into /dev/stdin and hide the
  // clash.
  if (options.image == "-" && options.other_image == "-") {
    throw ToolError("diff reads both images from standard input", CANNOT_RUN, "",
                    "give at most one of them as `-`");
  }
  // Only these three inputs and --key are mapped; other path options, such as --key-a, are taken
  // as written.
  for (std::string* input : {&options.image, &options.other_image, &options.csv}) {
    if (*input == "-") *input = STANDARD_INPUT;
  }
  if (options.key == "-") options.key = STANDARD_INPUT;
  // When there is no output, or the output is not `-`, nothing more is needed; an output of `-` is
  // then reset to none, the same as leaving -o out.
  if (options.output != "-") return;
  // For an export without --format, format is already "csv" here, set by the export callback
  // during parse.
  if (command == "export" && options.format == "csv") {
    throw ToolError(
        "export as CSV cannot write to standard output: values a CSV field cannot "
        "hold are written to files beside it",
        CANNOT_RUN, "", "give -o OUT.csv, or use --format json");
  }
  options.output.reset();
}

// Help that reads cleanly: an option's value named once ("{text,json}", not
// CLI11's type followed by its check), arguments by their names alone, and
// "command" as the one word for the list of commands.
void tidy_help(CLI::App& app) {
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
  app.get_formatter()->label("Positionals", "Arguments");
  // This runs before parse, so the empty filter lists every subcommand, not only a parsed one.
  for (CLI::App* command : app.get_subcommands({})) {
    command->group("Commands");
    for (CLI::Option* option : command->get_options()) {
      // Flags take no value, so their help text is left as CLI11 makes it.
      if (option->get_type_size() == 0) continue;
      std::string value = option->get_type_name();
      // CLI11 appends its check after a colon: keep what comes before it.
      if (const auto colon = value.find(':'); colon != std::string::npos) value.resize(colon);
      // A positional argument shows only REQUIRED, if anything; a required option keeps its name,
      // so map's --output reads "MAP.html REQUIRED".
      if (option->get_positional()) value.clear();
      if (option->get_required()) value += value.empty() ? "REQUIRED" : " REQUIRED";
      option->option_text(value);
    }
  }
}

void report(const ToolMessage& message) {
  write_message(std::cerr, message);
}

// Runs the chosen command; every failure it throws becomes one message.
int run_chosen(const Command& chosen, const std::string& command, const ToolOptions& options) {
  try {
    // The command writes to std::cout; the flush makes a failed write show in the stream state
    // before the status is returned.
    const int status = chosen(options, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout) {
      // A command that could not run has said why already.
      if (status != CANNOT_RUN) report({Level::error, "", "cannot write to standard output", ""});
      return CANNOT_RUN;
    }
    return status;
  } catch (const CsvError& error) {
    // place_in_file drops a line of 0, so a CsvError without a line shows its file alone, and one
    // without file or line shows no place.
    report({Level::error,
            place_in_file(error.place().file.value_or(""), error.place().line.value_or(0)),
            error.message(), ""});
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, so the message names the command and the sizes of its inputs
    // instead of the library's text.
    report({Level::error, "", memory_message(command, options), ""});
  } catch (const ToolError& error) {
    report({Level::error, error.place, error_message(error), error.hint});
    // Only a ToolError chooses its own status; every other caught failure falls through to
    // CANNOT_RUN below.
    return error.status;
  } catch (const RunEnd& refused) {
    // A check shared with the generator: its words without its prefix.
    report({Level::error, "", refused.message(), ""});
  } catch (const std::exception& error) {
    report({Level::error, "", error_message(error), ""});
  }
  return CANNOT_RUN;
}

}  // namespace

int run_tool_main(int argc, const char* const* argv) {
  // An interrupted command removes its temporary outputs.
  install_interrupt_cleanup();
  CLI::App app{
      "Read, check, plan, build and convert KELP partition images; COMMAND -h shows the help of "
      "a command",
      PROGRAM};
  app.set_help_flag("-h,--help", "show this help message and exit");
  app.set_version_flag("-V,--version", std::string(PROGRAM) + " " + KELP_VERSION,
                       "show the program's version and exit");
  // Exactly one command must be given; none, or a second one, is a parse error, reported below
  // with status CANNOT_RUN.
  app.require_subcommand(1);
  // A repeated option keeps its last value: `--format text --format json` gives json.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  ToolOptions options;
  Command chosen;
  add_commands(app, options, chosen);
  tidy_help(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // Help and version requests come out of parse as exceptions; app.exit prints them and gives
    // their status.
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    report({Level::error, "", error.what(), "run with -h for help"});
    return CANNOT_RUN;
  }
  // require_subcommand(1) leaves exactly one parsed subcommand, so front() names the command
  // given.
  const std::string command = app.get_subcommands().front()->get_name();
  try {
    resolve_dashes(command, options);
  } catch (const ToolError& error) {
    report({Level::error, error.place, error.what(), error.hint});
    return error.status;
  }
  return run_chosen(chosen, command, options);
}

}  // namespace kelp::tool
