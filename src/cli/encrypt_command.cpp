/*
 * Generates keys files and runs the encrypt command. new_keys_file places the keys file under
 * "<outdir>/keys/" and refuses a path that names one of the run's other files. It then generates a
 * key and writes it without replacing any file, numbering the timestamp name when that name is
 * taken. encrypt checks the size, then the --keygen/--inputkey choice, reads an input key when one
 * is given, and hands the image to write_image.
 */
#include "cli/encrypt_command.hpp"

#include <cstdio>
#include <ctime>
#include <ostream>

#include "cli/common/key_input.hpp"
#include "cli/common/paths.hpp"
#include "cli/common/run_end.hpp"
#include "cli/common/size_check.hpp"
#include "cli/generate_command.hpp"
#include "crypto/wipe.hpp"
#include "io/io_error.hpp"
#include "io/output_file.hpp"
#include "kelp/keys_file.hpp"

namespace kelp {

namespace {

constexpr const char* KEYS_NOUN = "keys file";

std::string keys_directory(const std::string& outdir) {
  // An empty outdir gives a relative "keys/", which resolves against the working directory.
  if (outdir.empty()) return "keys/";
  return outdir + (outdir.back() == '/' ? "" : "/") + "keys/";
}

std::string local_time_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Names have minute precision, so two default keys files made in the same minute clash, and
  // write_keys_file then numbers the second.
  return default_keys_file_name(local);
}

bool given(const std::optional<std::string>& option) {
  // An option given as an empty string counts as not given.
  return option && !option->empty();
}

// "dir/keys-12-14_04-55.bin" -> "dir/keys-12-14_04-55-2.bin"
std::string numbered_name(const std::string& path, unsigned number) {
  const auto dot = path.rfind('.');
  // Inserts the number before the last dot; the default names reaching here already end in ".bin".
  return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

// Creates the keys file without ever replacing a file; returns the path used.
std::string write_keys_file(std::string path, const EncryptionKey& key, bool name_given) {
  std::vector<std::uint8_t> content = keys_file_bytes(key);
  const ScopedWipe wipe(content);
  OutputFile file(path, KEYS_NOUN, {.secret = true, .never_replace = true});
  file.write(content);
  // A name the user chose is never numbered: if that file exists, the run ends and no file is
  // written in its place.
  if (name_given) {
    if (!file.try_commit()) {
      throw RunEnd::error("keys file " + quoted_path(path) +
                          " already exists; a keys file is never replaced.");
    }
    return path;
  }
  const std::string first = path;
  // Each failed commit moves the written content to the next numbered name, "-2", "-3" and so on,
  // until try_commit succeeds.
  for (unsigned number = 2; !file.try_commit(); ++number) {
    path = numbered_name(first, number);
    file.retarget(path);
  }
  return path;
}

}  // namespace

std::string default_keys_file_name(const std::tm& local_time) {
  char name[64];
  std::snprintf(name, sizeof name, "keys-%02d-%02d_%02d-%02d.bin", local_time.tm_mon + 1,
                local_time.tm_mday, local_time.tm_hour, local_time.tm_min);
  return name;
}

EncryptionKey new_keys_file(const KeyCommandOptions& options, const std::vector<RunFile>& run_files,
                            std::ostream& out) {
  const bool name_given = given(options.keyfile);
  const std::string name = name_given ? *options.keyfile : local_time_name();
  // The keys directory takes the place of outdir, so a relative --keyfile lands under
  // "<outdir>/keys/" and an absolute one is used as given.
  const auto [keys_dir, path] = set_target_filepath(keys_directory(options.outdir), name, out);
  // Checked before the key is generated or written, so a clash leaves no keys file behind.
  for (const auto& [noun, run_file] : run_files) refuse_same_file(KEYS_NOUN, path, noun, run_file);
  EncryptionKey key = EncryptionKey::generate();
  const std::string written = write_keys_file(path, key, name_given);
  out << "\nCreated encryption keys: ===>  " << written << '\n';
  return key;
}

int generate_key(const KeyCommandOptions& options, std::ostream& out, std::ostream& err) {
  return run_command(out, err, [&] {
    new_keys_file(options, {}, out);
    return GEN_SUCCESS;
  });
}

int encrypt(const EncryptCommandOptions& options, std::ostream& out, std::ostream& err) {
  return run_command(out, err, [&] {
    // Called only for its refusals; the budget it returns is discarded here.
    page_budget_from_size(options.image.size);
    const bool inputkey = given(options.inputkey);
    if (!options.keygen && !inputkey) {
      throw RunEnd("Error. --keygen or --inputkey argument needed.");
    }
    if (options.keygen && inputkey) {
      throw RunEnd("Error. --keygen and --inputkey both are not allowed.");
    }
    // --keyfile only names a generated keys file, so it has no effect with --inputkey.
    if (!options.keygen && given(options.keyfile)) {
      out << "\nWarning: --inputkey argument is given. --keyfile argument will be ignored...\n";
    }
    ImageEncryption encryption{
        .key = std::nullopt, .inputkey = std::nullopt, .keyfile = options.keyfile};
    if (inputkey) {
      // The input key's extension is checked before the file is opened, and messages call it the
      // "key file".
      if (!has_bin_extension(*options.inputkey)) throw extension_refusal(*options.inputkey);
      encryption.key = read_key_file(*options.inputkey, "key file");
      encryption.inputkey = options.inputkey;
    }
    return write_image(options.image, encryption, out, err);
  });
}

}  // namespace kelp
