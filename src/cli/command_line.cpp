/*
 * Builds the CLI11 command line for the four commands, parses it and runs the chosen one. Each
 * add_ function binds a command's options to fields of one Parser. The command's callback, run by
 * CLI11 during parsing, stores in Parser::run a lambda that finishes the options (format version,
 * optional files) and calls the command's handler. run_main checks OpenSSL, installs the interrupt
 * cleanup and defaults each output directory to the start directory, then parses; help and parse
 * errors are answered here with their own exit codes.
 */
#include "command_line.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>

#include "cli/common/exit_status.hpp"
#include "cli/common/paths.hpp"
#include "cli/encrypt_command.hpp"
#include "cli/generate_command.hpp"
#include "decrypt_command.hpp"
#include "image/value_conversion.hpp"
#include "io/interrupt_cleanup.hpp"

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
    // Other modes keep CLI11's layout; only the normal listing is rewritten.
    if (mode != CLI::AppFormatMode::Normal) return CLI::Formatter::make_subcommands(app, mode);
    // A predicate that always returns true lists every command, not only those chosen on the
    // command line.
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
    // count() tells whether the option appeared, which value alone cannot, since an empty text is
    // allowed. option stays null until the command's callback sets it, so a command that was not
    // chosen reads as absent.
    return option != nullptr && option->count() > 0 ? std::optional(value) : std::nullopt;
  }
};

// Every command's options, filled by the parser, and the command it chose.
struct Parser {
  CLI::App app{std::string("\n") + "ORBA KELP partition generation utility", PROGRAM};
  ImageCommandOptions image;
  KeyCommandOptions keys;
  EncryptCommandOptions encrypt;
  DecryptCommandOptions decrypt;
  // Kept as text so that the validator can tell a non-number from a wrong choice; format_version
  // converts it after parsing.
  std::string version_text = "2";
  OptionalText keyfile, inputkey;
  std::function<int(Parser&)> run;
};

// --version: a decimal integer, then one of the choices 1 and 2.
CLI::Validator version_choice() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          // Text that is not a decimal integer makes parse_decimal throw invalid_argument,
          // reported as an invalid int. A number that parses but is not 1 or 2, such as 3, -1 or
          // one beyond 64 bits, is an invalid choice.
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

void add_image_arguments(CLI::App& command, ImageCommandOptions& image, Parser& parser) {
  command.add_option("input", image.input, "Path to CSV file to parse")->required();
  command.add_option("output", image.output, "Path to output KELP binary file")->required();
  command.add_option("size", image.size, SIZE_HELP)->required();
  command.add_option("--version", parser.version_text, VERSION_HELP)
      ->type_name("{1,2}")
      ->check(version_choice());
}

int format_version(const Parser& parser) {
  // Runs only after the validator has accepted the text, so magnitude is 1 or 2 here.
  return static_cast<int>(
      parse_decimal("--version", ValueView::text(parser.version_text)).magnitude);
}

void add_generate(Parser& parser) {
  auto* command = parser.app.add_subcommand("generate", "Generate KELP partition");
  add_image_arguments(*command, parser.image, parser);
  command->add_option("--outdir", parser.image.outdir, OUTDIR_HELP_GENERATE)->type_name("OUTDIR");
  // The callback only records what to run; the handler itself runs after parse returns, from
  // run_main.
  command->callback([&parser] {
    parser.run = [](Parser& p) {
      p.image.version = format_version(p);
      return generate(p.image, std::cout, std::cerr);
    };
  });
}

void add_generate_key(Parser& parser) {
  auto* command = parser.app.add_subcommand("generate-key", "Generate keys for encryption");
  auto* keyfile =
      command->add_option("--keyfile", parser.keyfile.value, KEYFILE_HELP)->type_name("KEYFILE");
  command->add_option("--outdir", parser.keys.outdir, OUTDIR_HELP)->type_name("OUTDIR");
  command->callback([&parser, keyfile] {
    // generate-key and encrypt share the keyfile field; the option pointer is set only for the
    // chosen command, so only its option decides presence.
    parser.keyfile.option = keyfile;
    parser.run = [](Parser& p) {
      p.keys.keyfile = p.keyfile.get();
      return generate_key(p.keys, std::cout, std::cerr);
    };
  });
}

void add_encrypt(Parser& parser) {
  EncryptCommandOptions& options = parser.encrypt;
  auto* command = parser.app.add_subcommand("encrypt", "Generate KELP encrypted partition");
  add_image_arguments(*command, options.image, parser);
  command->add_flag("--keygen", options.keygen, "Generates key for encrypting KELP partition");
  auto* keyfile =
      command->add_option("--keyfile", parser.keyfile.value, KEYFILE_HELP)->type_name("KEYFILE");
  auto* inputkey = command
                       ->add_option("--inputkey", parser.inputkey.value,
                                    "File having key for encrypting KELP partition")
                       ->type_name("INPUTKEY");
  command->add_option("--outdir", options.image.outdir, OUTDIR_HELP)->type_name("OUTDIR");
  command->callback([&parser, keyfile, inputkey] {
    parser.keyfile.option = keyfile;
    parser.inputkey.option = inputkey;
    parser.run = [](Parser& p) {
      p.encrypt.image.version = format_version(p);
      p.encrypt.keyfile = p.keyfile.get();
      p.encrypt.inputkey = p.inputkey.get();
      return encrypt(p.encrypt, std::cout, std::cerr);
    };
  });
}

void add_decrypt(Parser& parser) {
  DecryptCommandOptions& options = parser.decrypt;
  auto* command = parser.app.add_subcommand("decrypt", "Decrypt KELP encrypted partition");
  command->add_option("input", options.input, "Path to encrypted KELP partition file to parse")
      ->required();
  command->add_option("key", options.key, "Path to file having keys for decryption")->required();
  command->add_option("output", options.output, "Path to output decrypted binary file")->required();
  command->add_option("--outdir", options.outdir, OUTDIR_HELP)->type_name("OUTDIR");
  command->callback([&parser] {
    parser.run = [](Parser& p) { return decrypt(p.decrypt, std::cout, std::cerr); };
  });
}

void add_commands(Parser& parser) {
  add_generate(parser);
  add_generate_key(parser);
  add_encrypt(parser);
  add_decrypt(parser);
  // Runs after every command is added, so each one lands under the single Commands heading.
  for (CLI::App* command : parser.app.get_subcommands([](const CLI::App*) { return true; })) {
    command->group(COMMANDS_GROUP);
  }
}

// The deepest command named on the command line, for its usage line.
const CLI::App* level_of(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  // When no command was chosen, the top-level app is the level.
  return chosen.empty() ? &app : chosen.back();
}

// A word where the command belongs is named; CLI11 would report the command
// as missing.
std::string problem_of(const CLI::App& app, const CLI::App* level, const CLI::ParseError& error) {
  const std::vector<std::string> extras = app.remaining();
  // Only top-level errors with leftover words are rewritten; a command's own errors keep CLI11's
  // text.
  if (level != &app || extras.empty()) return error.what();
  // A leftover option is reported as an extra argument, not as an unknown command.
  if (extras.front().starts_with('-')) return CLI::ExtrasError({extras.front()}).what();
  std::string names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  // For example, "kelp_partition_gen build" gives: invalid command 'build' (choose from generate,
  // generate-key, encrypt, decrypt).
  return "invalid command '" + extras.front() + "' (choose from " + names + ")";
}

int refuse_command_line(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App* level = level_of(app);
  // The usage line names the program, plus the command when one was chosen, as in
  // "kelp_partition_gen encrypt".
  const std::string name = level == &app ? PROGRAM : std::string(PROGRAM) + " " + level->get_name();
  std::cerr << KelpFormatter().make_usage(level, name) << name
            << ": error: " << problem_of(app, level, error) << '\n';
  return GEN_COMMAND_LINE;
}

// The help of the level whose -h was given; CLI11 would show the chosen
// command's help for a top-level -h too.
int answer_help(const CLI::App& app, const CLI::CallForHelp& help) {
  // When the top-level -h was not given, the help came from a command, and CLI11's own handling
  // shows that command's help.
  if (app.get_help_ptr()->count() == 0) return app.exit(help);
  std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
  return help.get_exit_code();
}

bool cipher_library_ready() {
  // Both the library's start-up and the AES-256-XTS cipher must be available; a missing cipher is
  // treated like a missing library.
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
  // Recorded before parsing, since every output directory below defaults to it.
  record_start_directory();
  Parser parser;
  // The defaults are set before parsing, so an --outdir given on the line replaces them and an
  // absent one leaves the start directory.
  for (std::string* outdir : {&parser.image.outdir, &parser.keys.outdir,
                              &parser.encrypt.image.outdir, &parser.decrypt.outdir}) {
    *outdir = start_directory();
  }
  parser.app.formatter(std::make_shared<KelpFormatter>());
  parser.app.set_help_flag("-h,--help", "show this help message and exit");
  // A repeated option takes its last value, as shell scripts that append overrides expect.
  parser.app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  add_commands(parser);
  // Exactly one command must be named; without one, parsing throws and the usage is shown.
  parser.app.require_subcommand(1);
  try {
    parser.app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return answer_help(parser.app, help);
  } catch (const CLI::ParseError& error) {
    return refuse_command_line(parser.app, error);
  }
  // parse returned normally, so the chosen command's callback has set run.
  return parser.run(parser);
}

}  // namespace kelp
