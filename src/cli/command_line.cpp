#include "command_line.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "args.hpp"
#include "cli/common/exit_status.hpp"
#include "cli/common/paths.hpp"
#include "cli/common/run_end.hpp"
#include "cli/encrypt_command.hpp"
#include "cli/generate_command.hpp"
#include "decrypt_command.hpp"
#include "image/value_conversion.hpp"
#include "io/interrupt_cleanup.hpp"
#include "io/io_error.hpp"
#include "kelp/errors.hpp"

namespace kelp {

namespace {

constexpr const char* PROGRAM = "kelp_partition_gen";
constexpr const char* COMMANDS_GROUP = "Commands";
constexpr const char* COMMANDS_HELP = "Run kelp_partition_gen {command} -h for additional help";

constexpr const char* SIZE_HELP = "Size of KELP partition in bytes\n(must be multiple of 4096)";
constexpr const char* VERSION_HELP =
    "Set multipage blob version.\nVersion 1 - Multipage blob support disabled.\n"
    "Version 2 - Multipage blob support enabled.\nDefault: Version 2";
constexpr const char* OUTDIR_HELP_GENERATE =
    "Output directory to store files created\n(Default: current directory)";
constexpr const char* OUTDIR_HELP =
    "Output directory to store files created.\n(Default: current directory)";
constexpr const char* KEYFILE_HELP = "Path to output encryption keys file";

// Lays the sub-commands out under one "Commands" heading with its help line.
class KelpFormatter : public CLI::Formatter {
 public:
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
    if (mode != CLI::AppFormatMode::Normal) return CLI::Formatter::make_subcommands(app, mode);
    const auto commands = app->get_subcommands([](const CLI::App*) { return true; });
    if (commands.empty()) return {};
    std::string out = std::string("\n") + COMMANDS_GROUP + ":\n\n  " + COMMANDS_HELP + "\n\n";
    for (const CLI::App* command : commands) out += make_subcommand(command);
    return out;
  }
};

// Options whose absence differs from an empty value.
struct OptionalText {
  std::string value;
  CLI::Option* option = nullptr;
  std::optional<std::string> get() const {
    return option != nullptr && option->count() > 0 ? std::optional(value) : std::nullopt;
  }
};

struct Parser {
  CLI::App app{std::string("\n") + "ORBA KELP partition generation utility", PROGRAM};
  std::string version_text = "2";
  OptionalText keyfile, inputkey;
};

// --version: a decimal integer, then one of the choices 1 and 2.
CLI::Validator version_choice() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          const DecimalInteger number = parse_decimal("--version", ValueView::text(text));
          if (!number.beyond_64_bits && !number.negative &&
              (number.magnitude == 1 || number.magnitude == 2)) {
            return {};
          }
          return "invalid choice: '" + text + "' (choose from 1, 2)";
        } catch (const std::invalid_argument&) {
          return "invalid int value: '" + text + "'";
        }
      },
      "");
}

void add_image_arguments(CLI::App& command, Args& args, Parser& parser) {
  command.add_option("input", args.input, "Path to CSV file to parse")->required();
  command.add_option("output", args.output, "Path to output KELP binary file")->required();
  command.add_option("size", args.size, SIZE_HELP)->required();
  command.add_option("--version", parser.version_text, VERSION_HELP)
      ->type_name("{1,2}")
      ->check(version_choice());
}

void add_commands(Parser& parser, Args& args) {
  CLI::App& app = parser.app;
  auto* generate_command = app.add_subcommand("generate", "Generate KELP partition");
  add_image_arguments(*generate_command, args, parser);
  generate_command->add_option("--outdir", args.outdir, OUTDIR_HELP_GENERATE)->type_name("OUTDIR");
  generate_command->callback([&args] { args.func = [](Args& a) { generate(a); }; });

  auto* key_command = app.add_subcommand("generate-key", "Generate keys for encryption");
  parser.keyfile.option = key_command->add_option("--keyfile", parser.keyfile.value, KEYFILE_HELP)
                              ->type_name("KEYFILE");
  key_command->add_option("--outdir", args.outdir, OUTDIR_HELP)->type_name("OUTDIR");
  key_command->callback([&args] { args.func = [](Args& a) { generate_key(a); }; });

  auto* encrypt_command = app.add_subcommand("encrypt", "Generate KELP encrypted partition");
  add_image_arguments(*encrypt_command, args, parser);
  encrypt_command->add_flag("--keygen", args.keygen, "Generates key for encrypting KELP partition");
  auto* encrypt_keyfile =
      encrypt_command->add_option("--keyfile", parser.keyfile.value, KEYFILE_HELP)
          ->type_name("KEYFILE");
  parser.inputkey.option = encrypt_command
                               ->add_option("--inputkey", parser.inputkey.value,
                                            "File having key for encrypting KELP partition")
                               ->type_name("INPUTKEY");
  encrypt_command->add_option("--outdir", args.outdir, OUTDIR_HELP)->type_name("OUTDIR");
  encrypt_command->callback([&args, &parser, encrypt_keyfile] {
    parser.keyfile.option = encrypt_keyfile;
    args.func = encrypt;
  });

  auto* decrypt_command = app.add_subcommand("decrypt", "Decrypt KELP encrypted partition");
  decrypt_command->add_option("input", args.input, "Path to encrypted KELP partition file to parse")
      ->required();
  decrypt_command->add_option("key", args.key, "Path to file having keys for decryption")
      ->required();
  decrypt_command->add_option("output", args.output, "Path to output decrypted binary file")
      ->required();
  decrypt_command->add_option("--outdir", args.outdir, OUTDIR_HELP)->type_name("OUTDIR");
  decrypt_command->callback([&args] { args.func = decrypt; });

  for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    command->group(COMMANDS_GROUP);
  }
}

// The deepest command named on the command line, for its usage line.
const CLI::App* level_of(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  return chosen.empty() ? &app : chosen.back();
}

// A word where the command belongs is named; CLI11 would report the command
// as missing.
std::string problem_of(const CLI::App& app, const CLI::App* level, const CLI::ParseError& error) {
  const std::vector<std::string> extras = app.remaining();
  if (level != &app || extras.empty()) return error.what();
  if (extras.front().starts_with('-')) return CLI::ExtrasError({extras.front()}).what();
  std::string names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return "invalid command '" + extras.front() + "' (choose from " + names + ")";
}

int refuse_command_line(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App* level = level_of(app);
  const std::string name = level == &app ? PROGRAM : std::string(PROGRAM) + " " + level->get_name();
  std::cerr << KelpFormatter().make_usage(level, name) << name
            << ": error: " << problem_of(app, level, error) << '\n';
  return GEN_COMMAND_LINE;
}

// The help of the level whose -h was given; CLI11 would show the chosen
// command's help for a top-level -h too.
int answer_help(const CLI::App& app, const CLI::CallForHelp& help) {
  if (app.get_help_ptr()->count() == 0) return app.exit(help);
  std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
  return help.get_exit_code();
}

bool cipher_library_ready() {
  return OPENSSL_init_crypto(0, nullptr) == 1 && EVP_aes_256_xts() != nullptr;
}

}  // namespace

int run_main(int argc, const char* const* argv) {
  if (!cipher_library_ready()) {
    std::cerr << "The OpenSSL crypto library (libcrypto) needed for encryption is not installed.\n"
                 "See the getting-started section of the programming guide for setting it up.\n";
    return GEN_REFUSED;
  }
  // An interrupted run removes its temporary outputs: the destinations stay as they were.
  install_interrupt_cleanup();
  record_start_directory();
  Args args;
  args.outdir = start_directory();
  Parser parser;
  parser.app.formatter(std::make_shared<KelpFormatter>());
  parser.app.set_help_flag("-h,--help", "show this help message and exit");
  // A repeated option takes its last value, as shell scripts that append overrides expect.
  parser.app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  add_commands(parser, args);
  parser.app.require_subcommand(1);
  try {
    parser.app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return answer_help(parser.app, help);
  } catch (const CLI::ParseError& error) {
    return refuse_command_line(parser.app, error);
  }
  args.command = level_of(parser.app)->get_name();
  args.version =
      static_cast<int>(parse_decimal("--version", ValueView::text(parser.version_text)).magnitude);
  args.keyfile = parser.keyfile.get();
  args.inputkey = parser.inputkey.get();
  try {
    args.func(args);
    return GEN_SUCCESS;
  } catch (const RunEnd& end) {
    if (*end.what() != '\0') {
      (end.stream == RunEnd::Stream::output ? std::cout : std::cerr) << end.what() << '\n';
    }
    return end.status;
  } catch (const KeysFileInTheWay& refused) {
    std::cerr << "Error: " << refused.what() << '\n';
    return GEN_REFUSED;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return GEN_REFUSED;
  }
}

}  // namespace kelp
