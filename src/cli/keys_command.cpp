/*
 * Makes and reads the keys files of the encrypt command: encrypt checks the key options, reads a
 * --inputkey key when given, and hands over to generate, which calls generate_key when it has no
 * key. generate_key names the file by the local time unless --keyfile is given, and writes it
 * owner-only.
 */
#include "keys_command.hpp"

#include <cstdio>
#include <ctime>
#include <iostream>

#include "crypto/wipe.hpp"
#include "files.hpp"
#include "generation_run.hpp"
#include "kelp/keys_file.hpp"
#include "paths.hpp"
#include "run_end.hpp"
#include "size_check.hpp"

namespace kelp {

namespace {

constexpr unsigned OWNER_ONLY = 0600;  // a keys file holds a secret

std::string keys_directory(const std::string& outdir) {
  // E.g. "" gives "keys/", while "out" and "out/" both give "out/keys/".
  if (outdir.empty()) return "keys/";
  return outdir + (outdir.back() == '/' ? "" : "/") + "keys/";
}

std::string local_time_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct rather than shared static storage.
  localtime_r(&now, &local);
  return default_keys_file_name(local);
}

void write_keys_file(const std::string& path, const EncryptionKey& key) {
  std::vector<std::uint8_t> content = keys_file_bytes(key);
  const ScopedWipe wipe(content);
  // force_mode sets 0600 also on a regular file already at that path.
  OpenFile file = open_for_writing(path, "keys file", OWNER_ONLY, true);
  try {
    write_all(file, content, "keys file");
    file.close();
  } catch (...) {
    // A failed write leaves the file empty rather than holding part of a key.
    file.discard_content();
    throw;
  }
}

bool given(const std::optional<std::string>& option) {
  // An option given as an empty string counts as not given.
  return option && !option->empty();
}

// The first 64 bytes of the --inputkey file; a shorter file holds no key.
EncryptionKey read_input_key(const std::string& path) {
  OpenFile file = open_for_reading(path, "key file");
  // Nothing past EncryptionKey::SIZE bytes is read, so a longer file gives its first ones.
  std::vector<std::uint8_t> bytes = read_prefix(file, EncryptionKey::SIZE, "key file");
  const ScopedWipe wipe(bytes);
  if (bytes.size() < EncryptionKey::SIZE) {
    throw RunEnd("Error: key file `" + path + "` holds " + std::to_string(bytes.size()) +
                 " bytes; a key needs 64.");
  }
  return EncryptionKey::from_bytes(bytes);
}

}  // namespace

std::string default_keys_file_name(const std::tm& local_time) {
  char name[64];
  // tm_mon counts from 0: 14:07 on 5 March gives keys-03-05_14-07.bin.
  std::snprintf(name, sizeof name, "keys-%02d-%02d_%02d-%02d.bin", local_time.tm_mon + 1,
                local_time.tm_mday, local_time.tm_hour, local_time.tm_min);
  return name;
}

EncryptionKey generate_key(Args& args) {
  // The chosen name is stored back in args.keyfile.
  if (!given(args.keyfile)) args.keyfile = local_time_name();
  const auto [keys_dir, path] = set_target_filepath(keys_directory(args.outdir), *args.keyfile);
  EncryptionKey key = EncryptionKey::generate();
  write_keys_file(path, key);
  std::cout << "\nCreated encryption keys: ===>  " << path << '\n';
  return key;
}

void encrypt(Args& args) {
  // A bad size ends the run before any key option is looked at.
  check_size(args.size);
  const bool inputkey = given(args.inputkey);
  if (!args.keygen && !inputkey) throw RunEnd("Error. --keygen or --inputkey argument needed.");
  if (args.keygen && inputkey) throw RunEnd("Error. --keygen and --inputkey both are not allowed.");
  // After the two checks above, no --keygen means --inputkey is the key source, so --keyfile has
  // no use.
  if (!args.keygen && given(args.keyfile)) {
    std::cout << "\nWarning: --inputkey argument is given. --keyfile argument will be ignored...\n";
  }
  std::optional<EncryptionKey> key;
  if (inputkey) {
    if (!has_bin_extension(*args.inputkey)) throw RunEnd(extension_message(*args.inputkey));
    key = read_input_key(*args.inputkey);
  }
  // With a key read, generate uses it and writes no keys file; with --keygen it gets none and
  // makes one.
  generate(args, true, std::move(key));
}

}  // namespace kelp
