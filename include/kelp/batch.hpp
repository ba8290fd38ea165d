// One image per device, at factory scale: a template of rows that every
// device shares, a values table with one row per device, and an output
// directory that receives every image, keys file and a manifest, or nothing.
//
//   kelp::BatchOptions options;
//   options.template_path = "template.csv";
//   options.values_path = "devices.csv";
//   options.id_column = "serial";
//   options.output_directory = "out";
//   options.partition_size = 0x6000;
//   options.encryption = kelp::KeyPerDevice{};
//   try {
//     const kelp::BatchResult result = kelp::run_batch(options);
//   } catch (const kelp::BatchError& refused) {
//     for (const kelp::BatchProblem& problem : refused.problems()) show(to_string(problem));
//   }
//
// The template is a CSV file as the generator reads it (namespaces, keys,
// types, encodings and the values every device gets unless the table gives
// its own); its "file" rows name files relative to the working directory.
//
// The values table is a CSV file read by the same line rules (UTF-8; lines
// ending in LF, CR LF or CR, trimmed of white space at both ends; comment
// lines starting with "#" before the header; fields split at every comma,
// without quoting or trimming). Its header names the columns:
// - the identifier column, named by `id_column`: it names the device's
//   files. An identifier must be a safe file name: not empty, no "/", no
//   control character, not starting with "." and short enough for a file
//   name with the prefix. Each identifier appears once.
// - one column per template row the table gives values for, named by the
//   row's key, or by "namespace:key" (the name of the namespace the row is
//   in, a colon, the key) when the key alone names several rows. A name that
//   still names several rows is ambiguous; one that names a namespace
//   declaration, or no row, is unknown. The identifier column also gives
//   the value of the row it names, if any.
// Each further line is one device; empty lines are skipped. Every column
// needs a value in every device row (an empty field is a missing value). A
// field of a "file" row names the file that holds the value, relative to the
// values table's directory unless absolute; any other field is the value as
// a CSV field gives it, converted by the row's encoding.
//
// Outputs, in the output directory, never replacing a file that exists:
// - <prefix><id>.bin, the image of each device;
// - with KeyPerDevice, keys/<prefix><id>.bin, its keys file (0600);
// - <prefix>manifest.csv (or .json), written last: per device, in table
//   order, the identifier, the image file, the keys file and the image's
//   SHA-256. Paths are relative to the output directory, except a shared
//   keys file, listed as given.
// The same inputs give the same images and manifest whatever the number of
// jobs; with KeyPerDevice the keys are random, and so are the images.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "kelp/csv_check.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/errors.hpp"
#include "kelp/format.hpp"

namespace kelp {

// Every device encrypted under a new key of its own, stored in its keys file.
struct KeyPerDevice {};

// Every device encrypted under one key.
struct SharedKey {
  EncryptionKey key;
  // How the manifest names the keys file that holds it (as the caller names it).
  std::string keys_file;
};

// No encryption, a key per device, or one key for all.
using BatchEncryption = std::variant<std::monostate, KeyPerDevice, SharedKey>;

enum class ManifestFormat { csv, json };

struct BatchProgress {
  enum class Stage {
    check,  // every device built and checked; nothing written
    write,  // images (and keys files) written; `done` counts devices whose files are in place
  };
  Stage stage = Stage::check;
  std::size_t done = 0;
  std::size_t total = 0;
  double seconds = 0;  // since the stage began
};

struct BatchResult;

// Jobs at most: each job keeps files open while it writes.
inline constexpr unsigned MAX_BATCH_JOBS = 64;

struct BatchOptions {
  std::string template_path;
  std::string values_path;
  std::string id_column;
  std::string output_directory;  // created, with missing parents, when missing
  std::string prefix;            // before every file name; no "/", not starting with "."
  // The whole partition in bytes, as for ImageBuilder.
  std::uint64_t partition_size = 0;
  FormatVersion version = FormatVersion::v2;
  BatchEncryption encryption{};
  ManifestFormat manifest_format = ManifestFormat::csv;
  // When given, each image also as Intel HEX, "<prefix><id>.hex" beside it,
  // the partition's first byte at this flash address.
  std::optional<std::uint32_t> hex_address{};
  // Devices built at once; 0: one per core. At most MAX_BATCH_JOBS.
  unsigned jobs = 0;
  // Called on the calling thread (never two calls at once): at the start
  // and end of each stage and as devices are done. An exception it throws
  // ends the batch, what it wrote removed, and leaves run_batch.
  std::function<void(const BatchProgress&)> on_progress{};
  // Called on the calling thread, before any device is built, for each row
  // of the template the generator would write but perhaps not as meant
  // (kelp/csv_check.hpp lists the kinds), and for each device's Base64 value
  // from which characters other than white space are skipped.
  std::function<void(const CsvFinding&)> on_warning{};
  // A stop request ends the batch at the next device: nothing stays written.
  std::stop_token stop{};
  // Called on the calling thread once every file is in place, the manifest
  // included, before run_batch returns: for what must succeed before the
  // batch counts as written (a report the caller cannot fail to deliver).
  // An exception it throws ends the batch as any failure does: everything
  // it wrote is removed and the exception leaves run_batch.
  std::function<void(const BatchResult&)> on_complete{};
};

struct DeviceResult {
  std::string id;
  std::size_t line = 0;   // in the values table
  std::string image;      // relative to the output directory
  std::string keys_file;  // relative to the output directory, or as given; empty when plain
  std::array<std::uint8_t, 32> sha256{};      // of the image file
  std::string hex_file;                       // relative to the output directory; empty: none
  std::array<std::uint8_t, 32> hex_sha256{};  // of the Intel HEX file
};

struct BatchResult {
  std::vector<DeviceResult> devices;  // in values-table order
  std::string manifest;               // path of the manifest file
};

// Reads the template and the values table, builds every device's image to
// check it (in parallel), then writes every image, keys file and the
// manifest. Every file goes to a temporary file renamed into place once its
// group of files is synced to disk; the manifest comes last.
//
// Throws:
// - std::invalid_argument for options that cannot work: a partition size
//   ImageBuilder refuses, an empty id_column or output_directory, a prefix
//   with "/" or a control character or starting with ".", more than
//   MAX_BATCH_JOBS jobs, a shared key AES-256-XTS refuses;
// - BatchError when any check fails; nothing has been written;
// - std::runtime_error when an output that exists already is one of the
//   inputs (the template, the values table, the shared keys file, a file a
//   row reads), naming both; nothing has been written;
// - BatchStopped; what the batch wrote has been removed;
// - what on_complete throws; what the batch wrote has been removed;
// - std::runtime_error (std::system_error, IoError and the like) when the
//   template or values table cannot be read (nothing written), or when an
//   output cannot be written or an input read while writing: the files this
//   call renamed into place are removed again before the exception leaves.
//   Directories it created stay.
BatchResult run_batch(const BatchOptions& options);

}  // namespace kelp
