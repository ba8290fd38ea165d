#include "decrypt_command.hpp"

#include <openssl/crypto.h>

#include <iostream>

#include "files.hpp"
#include "kelp/decryptor.hpp"
#include "paths.hpp"
#include "run_end.hpp"

namespace kelp {

namespace {

// The first 64 bytes of the keys file; a shorter file holds no usable key.
Key read_key(const std::string& path) {
  OpenFile file = open_for_reading(path, "keys file");
  std::vector<std::uint8_t> bytes = read_prefix(file, KEY_SIZE, "keys file");
  if (bytes.size() < KEY_SIZE) {
    throw RunEnd("Error: keys file `" + path + "` holds " + std::to_string(bytes.size()) +
                 " bytes; a key needs 64.");
  }
  Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::vector<std::uint8_t> read_whole(OpenFile& file) {
  std::vector<std::uint8_t> content;
  std::vector<std::uint8_t> piece;
  do {
    piece = read_prefix(file, 1 << 20, "encrypted image");
    content.insert(content.end(), piece.begin(), piece.end());
  } while (!piece.empty());
  return content;
}

}  // namespace

void decrypt(Args& args) {
  for (const std::string* path : {&args.input, &args.key, &args.output}) {
    if (!has_bin_extension(*path)) throw RunEnd(extension_message(*path));
  }
  Key key = read_key(args.key);
  struct Wipe {
    Key& key;
    ~Wipe() { OPENSSL_cleanse(key.data(), key.size()); }
  } wipe{key};

  std::tie(args.outdir, args.output) = set_target_filepath(args.outdir, args.output);
  OpenFile input = open_for_reading(args.input, "encrypted image");
  if (same_file(args.input, args.output)) {
    throw RunEnd("Error: output `" + args.output + "` is the input image `" + args.input +
                 "`; refusing to overwrite it.");
  }
  std::vector<std::uint8_t> image = read_whole(input);
  if (image.size() % 32 != 0) {
    throw RunEnd("Error: encrypted image `" + args.input + "` ends with a piece of " +
                 std::to_string(image.size() % 32) +
                 " bytes that is not a whole 32-byte entry slot; nothing was written.");
  }
  OpenFile output = open_for_writing(args.output, "decrypted image");
  try {
    decrypt_image(image, key);
    write_all(output, image, "decrypted image");
    output.close();
  } catch (...) {
    output.discard_content();
    throw;
  }
  std::cout << "\nCreated KELP decrypted binary: ===> " << args.output << '\n';
}

}  // namespace kelp
