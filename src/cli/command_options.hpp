// What each of the generator's commands is given: its arguments and options
// as typed. The output directory is the working directory at start-up
// unless --outdir gives one.
#pragma once

#include <optional>
#include <string>

namespace kelp {

// generate, and the image part of encrypt.
struct ImageCommandOptions {
  std::string input;   // the CSV file
  std::string output;  // the image file
  std::string size;    // the partition size, as typed
  int version = 2;
  std::string outdir;
};

// generate-key.
struct KeyCommandOptions {
  std::optional<std::string> keyfile;
  std::string outdir;
};

struct EncryptCommandOptions {
  ImageCommandOptions image;
  bool keygen = false;
  std::optional<std::string> keyfile;
  std::optional<std::string> inputkey;
};

struct DecryptCommandOptions {
  std::string input;   // the encrypted image
  std::string key;     // the keys file
  std::string output;  // the decrypted image
  std::string outdir;
};

}  // namespace kelp
