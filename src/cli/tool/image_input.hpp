// The image a command reads: the file mapped (or read whole, when it is not
// a regular file), decrypted in place when a keys file is given.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/tool/tool_files.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/reader_written_entries.hpp"

namespace kelp::tool {

// Images larger than the largest partition the generator makes are refused.
inline constexpr std::size_t MAX_IMAGE_SIZE = std::size_t{1} << 32;

class ImageInput {
 public:
  // `key_path`: a keys file whose first 64 bytes are the key, or a file of
  // exactly 128 hexadecimal digits (an optional final line break allowed).
  // Throws ToolError (status 2) for a file that cannot be read or a key that
  // cannot be used.
  ImageInput(const std::string& path, const std::optional<std::string>& key_path);

  std::span<const std::uint8_t> bytes() { return file_.bytes(); }
  // Entries are marked written and not one verifies: for an image read
  // without its key, the only entries an encrypted image has.
  bool nothing_verifies() const { return sample_.none_verify(); }
  // The warning for such an image; empty when there is no cause for one.
  std::string hint() const;

 private:
  std::string path_;
  InputImage file_;
  bool keyed_ = false;
  WrittenSample sample_;
};

// The key of a keys file. Throws ToolError (status 2) for a file that
// cannot be read or holds no key.
EncryptionKey read_key(const std::string& path);

}  // namespace kelp::tool
