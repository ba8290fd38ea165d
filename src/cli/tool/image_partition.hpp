// The image a command reads: the file mapped (or read whole, when it is not
// a regular file), decrypted in place when a keys file is given. The image
// may be a partition within a larger file, such as a whole-flash read-out,
// given by --offset and --length; every reading command takes them here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cli/tool/tool_files.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/reader_written_entries.hpp"

namespace CLI {
class App;
}

namespace kelp::tool {

// Images larger than the largest partition the generator makes are refused.
inline constexpr std::size_t MAX_IMAGE_SIZE = std::size_t{1} << 32;

// Where the partition lies in its file, as typed: --offset and --length
// (decimal or 0x, multiples of 4096). Neither given: the file is the image.
struct PartitionOptions {
  std::optional<std::string> offset;
  std::optional<std::string> length;
  std::string offset_name = "--offset";
  std::string length_name = "--length";
};

// Adds --offset<suffix> and --length<suffix> to a reading command; `whose`
// ends their help texts (" (both images)").
void add_partition_options(CLI::App& command, PartitionOptions& options,
                           const std::string& suffix = "", const std::string& whose = "");

// The partition of an image file that a reading command reads: cut out by
// --offset and --length, decrypted when a key is given.
class ImagePartition {
 public:
  // `key_path`: a keys file (see read_key). Throws ToolError (status 2) for
  // a file that cannot be read, a keys file that holds no key, a key under
  // which none of the image's written entries verifies, and a partition
  // that is no whole number of pages or does not lie within the file.
  // Decryption sees the partition's own offsets, as the device does.
  ImagePartition(const std::string& path, const std::optional<std::string>& key_path,
                 const PartitionOptions& partition);

  std::span<const std::uint8_t> bytes() { return file_.bytes(); }
  // The partition's offset in its file, when --offset or --length was
  // given; none when the file is the image.
  std::optional<std::uint64_t> partition_offset() const { return partition_offset_; }
  // Where an offset within the partition lies in its file, when the
  // partition does not start the file.
  std::optional<std::uint64_t> file_offset(std::uint64_t offset) const {
    if (partition_offset_.value_or(0) == 0) return std::nullopt;
    return *partition_offset_ + offset;
  }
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
  std::optional<std::uint64_t> partition_offset_;
  InputBytes file_;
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
