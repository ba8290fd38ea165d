#include "cli/encrypt_command.hpp"

#include <cstdio>
#include <ctime>
#include <iostream>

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
  if (outdir.empty()) return "keys/";
  return outdir + (outdir.back() == '/' ? "" : "/") + "keys/";
}

std::string local_time_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return default_keys_file_name(local);
}

bool given(const std::optional<std::string>& option) {
  return option && !option->empty();
}

// "dir/keys-12-14_04-55.bin" -> "dir/keys-12-14_04-55-2.bin"
std::string numbered_name(const std::string& path, unsigned number) {
  const auto dot = path.rfind('.');
  return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

// Creates the keys file without ever replacing a file; returns the path used.
std::string write_keys_file(std::string path, const EncryptionKey& key, bool name_given) {
  std::vector<std::uint8_t> content = keys_file_bytes(key);
  const ScopedWipe wipe(content);
  OutputFile file(path, KEYS_NOUN, {.secret = true, .never_replace = true});
  file.write(content);
  if (name_given) {
    if (!file.try_commit()) {
      throw RunEnd("Error: keys file " + quoted_path(path) +
                   " already exists; a keys file is never replaced.");
    }
    return path;
  }
  const std::string first = path;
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

EncryptionKey generate_key(Args& args, const std::vector<RunFile>& run_files) {
  const bool name_given = given(args.keyfile);
  if (!name_given) args.keyfile = local_time_name();
  const auto [keys_dir, path] = set_target_filepath(keys_directory(args.outdir), *args.keyfile);
  for (const auto& [noun, run_file] : run_files) refuse_same_file(KEYS_NOUN, path, noun, run_file);
  EncryptionKey key = EncryptionKey::generate();
  const std::string written = write_keys_file(path, key, name_given);
  std::cout << "\nCreated encryption keys: ===>  " << written << '\n';
  return key;
}

void encrypt(Args& args) {
  page_budget_from_size(args.size);
  const bool inputkey = given(args.inputkey);
  if (!args.keygen && !inputkey) throw RunEnd("Error. --keygen or --inputkey argument needed.");
  if (args.keygen && inputkey) throw RunEnd("Error. --keygen and --inputkey both are not allowed.");
  if (!args.keygen && given(args.keyfile)) {
    std::cout << "\nWarning: --inputkey argument is given. --keyfile argument will be ignored...\n";
  }
  std::optional<EncryptionKey> key;
  if (inputkey) {
    if (!has_bin_extension(*args.inputkey)) throw RunEnd(extension_message(*args.inputkey));
    key = read_key_file(*args.inputkey, "key file");
  }
  generate(args, true, std::move(key));
}

}  // namespace kelp
