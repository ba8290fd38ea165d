// Running builds under the fuzz properties: which errors a build may end
// with, and what a finished image must satisfy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/row.hpp"
#include "input_bytes.hpp"
#include "kelp/image_builder.hpp"

namespace kelp::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Format version, partition size and encryption, chosen by one input byte.
struct BuildSettings {
  FormatVersion version;
  std::uint64_t partition_size;
  bool encrypt;

  // The options of the plain build, or of the encrypted one with the test key.
  BuildOptions options(bool encrypted) const;
};

// The key of the encrypted builds; its data key and tweak key differ.
EncryptionKey test_key();

// Bit 0 the version, bits 1..2 the regular pages beyond `min_pages`, bit 3
// encryption.
BuildSettings read_settings(InputBytes& input, std::size_t min_pages);

// The image the rows of a CSV text build, as the generator reads them;
// "file" rows read through `files`. When it throws, `failed_line` (if given)
// holds the line the failure names.
Bytes build_from_csv(std::string csv_text, const BuildOptions& options,
                     const ValueFileReader& files, std::size_t* failed_line = nullptr);

// A documented error a build ended with: its kind and message.
struct Failure {
  std::string kind;
  std::string message;
  bool operator==(const Failure&) const = default;
};
using Outcome = std::optional<Failure>;

// Runs `action`. A documented error becomes its Failure; anything else
// (PageFullError, std::logic_error, other exceptions) breaks the property.
Outcome attempt(const std::function<void()>& action);

bool is_insufficient_size(const Outcome& outcome);

// Encrypted and plain builds of the same rows end alike.
void expect_same_outcome(const Outcome& plain, const Outcome& encrypted, std::string_view where);

// A finished plain image: the partition size and no violation of the format.
void expect_sound(const Bytes& image, const BuildSettings& settings);

// Decrypting the encrypted image with the test key gives the plain image.
void expect_decrypts_to(Bytes encrypted, const Bytes& plain);

}  // namespace kelp::fuzz
