#include "decrypt_command.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "crypto/wipe.hpp"
#include "files.hpp"
#include "kelp/decryptor.hpp"
#include "paths.hpp"
#include "run_end.hpp"

namespace kelp {

namespace {

// The first 64 bytes of the keys file; a shorter file holds no usable key.
EncryptionKey read_key(const std::string& path) {
  OpenFile file = open_for_reading(path, "keys file");
  std::vector<std::uint8_t> bytes = read_prefix(file, EncryptionKey::SIZE, "keys file");
  const ScopedWipe wipe(bytes);
  if (bytes.size() < EncryptionKey::SIZE) {
    throw RunEnd("Error: keys file `" + path + "` holds " + std::to_string(bytes.size()) +
                 " bytes; a key needs 64.");
  }
  return EncryptionKey::from_bytes(bytes);
}

std::vector<std::uint8_t> read_whole(OpenFile& file) {
  constexpr std::size_t PIECE = 1 << 20;
  std::vector<std::uint8_t> content;
  for (;;) {
    const std::size_t filled = content.size();
    content.resize(filled + PIECE);
    const std::size_t got = std::fread(content.data() + filled, 1, PIECE, file.get());
    content.resize(filled + got);
    if (got < PIECE) break;
  }
  if (std::ferror(file.get())) {
    throw std::runtime_error("Error: cannot read encrypted image `" + file.path() +
                             "`: " + std::strerror(errno));
  }
  return content;
}

}  // namespace

void decrypt(Args& args) {
  for (const std::string* path : {&args.input, &args.key, &args.output}) {
    if (!has_bin_extension(*path)) throw RunEnd(extension_message(*path));
  }
  const EncryptionKey key = read_key(args.key);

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
