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
  // `key_path`: a keys file (see read_key). Throws ToolError (status 2) for
  // a file that cannot be read, a keys file that holds no key, and a key
  // under which none of the image's written entries verifies.
  ImageInput(const std::string& path, const std::optional<std::string>& key_path);

  std::span<const std::uint8_t> bytes() { return file_.bytes(); }
  // Entries are marked written and not one verifies: for an image read
  // without its key, the only entries an encrypted image has.
  bool nothing_verifies() const { return sample_.none_verify(); }
  // The warning for such an image; empty when there is no cause for one.
  std::string hint() const;
  // Refuses such an image (ToolError, status 2): a command that reads its
  // content would have nothing to read.
  void require_content() const;

 private:
  std::string path_;
  InputImage file_;
  WrittenSample sample_;
};

// The key of a keys file. A file whose every byte is printable ASCII or
// white space is text and must hold exactly 128 hexadecimal digits and at
// most a final line break; any other file holds the key in its first 64
// bytes, as keys files written by the generator do (their 0xFF fill is never
// text). Throws ToolError (status 2) for a file that cannot be read or holds
// no key; the message never shows the file's content.
EncryptionKey read_key(const std::string& path);

}  // namespace kelp::tool
