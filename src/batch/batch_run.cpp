// run_batch: read, check every device, then write every file or none.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "batch/batch_check.hpp"
#include "batch/batch_inputs.hpp"
#include "batch/batch_plan.hpp"
#include "batch/device_files.hpp"
#include "batch/discard_sink.hpp"
#include "batch/group_commit.hpp"
#include "batch/image_digest.hpp"
#include "batch/manifest.hpp"
#include "crypto/wipe.hpp"
#include "hex/hex_digits.hpp"
#include "image/output_file_sink.hpp"
#include "io/output_file.hpp"
#include "kelp/batch.hpp"
#include "kelp/intel_hex.hpp"
#include "kelp/keys_file.hpp"
#include "text/hex.hpp"

namespace kelp {

namespace {

// Owner-only permissions for the per-device keys directory; mkdir applies the process umask on top
// of them.
constexpr mode_t KEYS_DIRECTORY_MODE = 0700;

const SharedKey* shared_key(const BatchOptions& options) {
  return std::get_if<SharedKey>(&options.encryption);
}

bool key_per_device(const BatchOptions& options) {
  return std::holds_alternative<KeyPerDevice>(options.encryption);
}

// Rejects bad options before any file is read, so these errors come as invalid_argument and not as
// batch problems.
void check_options(const BatchOptions& options) {
  if (options.id_column.empty()) throw std::invalid_argument("no identifier column named");
  if (options.output_directory.empty()) throw std::invalid_argument("no output directory");
  if (const auto reason = unsafe_prefix(options.prefix)) {
    throw std::invalid_argument("the prefix " + shown(options.prefix) + " " + *reason);
  }
  if (options.jobs > MAX_BATCH_JOBS) {
    throw std::invalid_argument("at most " + std::to_string(MAX_BATCH_JOBS) + " jobs");
  }
  // Written as a subtraction so that adding the partition size to the address cannot overflow.
  if (options.hex_address &&
      options.partition_size > INTEL_HEX_ADDRESS_LIMIT - *options.hex_address) {
    throw std::invalid_argument("a partition of " + std::to_string(options.partition_size) +
                                " bytes at " + hex_number(*options.hex_address) +
                                " reaches past the 4 GiB address space of Intel HEX");
  }
  // The builder refuses a partition size, and a key, that cannot work.
  DiscardSink sink;
  const SharedKey* shared = shared_key(options);
  // Built only for the checks its constructor makes. It writes only to the discard sink and is
  // destroyed on return.
  const ImageBuilder probe(sink, {options.partition_size, options.version,
                                  shared ? std::optional(shared->key) : std::nullopt});
}

void make_directories(const BatchOptions& options) {
  std::error_code error;
  // create_directories reports no error when the directory already exists.
  std::filesystem::create_directories(options.output_directory, error);
  if (error) {
    throw std::system_error(error, "cannot create directory " + shown(options.output_directory));
  }
  if (!key_per_device(options)) return;
  const std::string keys = in_directory(options.output_directory, KEYS_DIRECTORY);
  // EEXIST is accepted so that an existing keys directory is used as it is, keeping its own mode.
  if (::mkdir(keys.c_str(), KEYS_DIRECTORY_MODE) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create directory " + shown(keys));
  }
}

// One result per table device, in table order, so that result.devices[d] pairs with
// plan.table.devices[d] in write_batch. Names are relative to the output directory, except a
// shared keys file, which is recorded as given.
std::vector<DeviceResult> planned_results(const BatchPlan& plan, const BatchOptions& options) {
  std::vector<DeviceResult> results;
  results.reserve(plan.table.devices.size());
  const SharedKey* shared = shared_key(options);
  for (const DeviceRow& device : plan.table.devices) {
    const std::string_view id = plan.id_of(device);
    DeviceResult result{
        std::string(id), device.line(), image_name(options.prefix, id), {}, {}, {}, {}};
    if (key_per_device(options)) result.keys_file = keys_name(options.prefix, id);
    if (shared != nullptr) result.keys_file = shared->keys_file;
    if (options.hex_address) result.hex_file = hex_name(options.prefix, id);
    results.push_back(std::move(result));
  }
  return results;
}

// The keys file of a new key, ready to be renamed into place.
OutputFile keys_file(const std::string& path, const EncryptionKey& key) {
  OutputFile file(path, "keys file", {.secret = true, .never_replace = true, .caller_syncs = true});
  std::vector<std::uint8_t> bytes = keys_file_bytes(key);
  // Declared after bytes, so it is destroyed first, while bytes still exists.
  const ScopedWipe wipe(bytes);
  file.write(bytes);
  file.complete();
  return file;
}

// Hands the image to both the image file and its Intel HEX.
class TeeSink : public ImageSink {
 public:
  TeeSink(ImageSink& first, ImageSink* second) : first_(first), second_(second) {}
  // The image sink always gets every byte; the second sink is null when no Intel HEX is asked for.
  void write(std::span<const std::uint8_t> bytes) override {
    first_.write(bytes);
    if (second_ != nullptr) second_->write(bytes);
  }
  void flush() override {
    first_.flush();
    if (second_ != nullptr) second_->flush();
  }

 private:
  ImageSink& first_;
  ImageSink* second_;
};

// A device's files: its keys file first when it has one, then its image,
// then its Intel HEX when asked for.
std::vector<OutputFile> device_files(const BatchPlan& plan, const BatchOptions& options,
                                     const DeviceRow& device, DeviceResult& result) {
  std::vector<OutputFile> files;
  std::optional<EncryptionKey> key;
  // A shared key goes into every device's builder. A per-device key is generated fresh, and its
  // keys file is made before the image is built.
  if (const SharedKey* shared = shared_key(options)) key = shared->key;
  if (key_per_device(options)) {
    key = EncryptionKey::generate();
    files.push_back(keys_file(in_directory(options.output_directory, result.keys_file), *key));
  }
  OutputFile image(in_directory(options.output_directory, result.image), "image file",
                   {.never_replace = true, .caller_syncs = true});
  // Chain: builder, then TeeSink, then DigestSink, then the file sink, then the image. The digest
  // therefore covers exactly the bytes handed to the image file.
  OutputFileSink file_sink(image);
  DigestSink digest(file_sink);
  // Declared in dependency order, so each object outlives what refers to it and destruction runs
  // in reverse.
  std::optional<OutputFile> hex;
  std::optional<OutputFileSink> hex_file_sink;
  std::optional<DigestSink> hex_digest;
  std::optional<IntelHexWriter> hex_writer;
  if (options.hex_address) {
    hex.emplace(in_directory(options.output_directory, result.hex_file), "Intel HEX file",
                OutputOptions{.never_replace = true, .caller_syncs = true});
    hex_file_sink.emplace(*hex);
    hex_digest.emplace(*hex_file_sink);
    // The HEX digest wraps the HEX file sink, so hex_sha256 is taken over the HEX text, not over
    // the image bytes.
    hex_writer.emplace(*hex_digest, *options.hex_address);
  }
  TeeSink both(digest, hex_writer ? &*hex_writer : nullptr);
  ImageBuilder builder(both, {options.partition_size, options.version, key});
  write_device_rows(plan, device, builder);
  // finish comes before complete so that the builder's last bytes reach the files, and the digests
  // are read only after both.
  builder.finish();
  image.complete();
  result.sha256 = digest.digest();
  files.push_back(std::move(image));
  if (hex) {
    hex->complete();
    result.hex_sha256 = hex_digest->digest();
    files.push_back(std::move(*hex));
  }
  return files;
}

BatchResult write_batch(const BatchPlan& plan, const BatchOptions& options) {
  // A stop requested during the check ends the batch before any directory is created.
  if (options.stop.stop_requested()) throw BatchStopped();
  make_directories(options);
  BatchResult result{planned_results(plan, options),
                     in_directory(options.output_directory,
                                  manifest_name(options.prefix, options.manifest_format))};
  const std::size_t count = plan.table.devices.size();
  const auto start = std::chrono::steady_clock::now();
  const auto report = [&](std::size_t done) {
    if (!options.on_progress) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    options.on_progress({BatchProgress::Stage::write, done, count, elapsed.count()});
  };
  GroupWrite write;
  write.count = count;
  write.jobs = options.jobs;
  // Must match the number of files device_files returns; for example, per-device keys plus Intel
  // HEX gives 3.
  write.files_per_device = 1 + (key_per_device(options) ? 1 : 0) + (options.hex_address ? 1 : 0);
  // Fills result.devices[d], the slot planned for device d, with its hashes.
  write.make_files = [&](std::size_t d) {
    return device_files(plan, options, plan.table.devices[d], result.devices[d]);
  };
  write.on_committed = report;
  // The manifest text is made from result.devices, so it relies on the hashes device_files stored
  // there.
  write.last_files = [&] {
    std::vector<OutputFile> last;
    last.emplace_back(result.manifest, "manifest", OutputOptions{.never_replace = true});
    const std::string text = manifest_text(result.devices, options);
    last.back().write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return last;
  };
  if (options.on_complete) write.on_complete = [&] { options.on_complete(result); };
  write.stop = options.stop;
  // Announces the write stage with zero devices done before the first write.
  report(0);
  write_in_groups(write);
  return result;
}

}  // namespace

BatchResult run_batch(const BatchOptions& options) {
  // The order matters. Options are checked before any file is read, and an output that is an input
  // throws before the check runs. Every problem from reading and checking is gathered into one
  // BatchError, and writing starts only when there are none.
  check_options(options);
  ProblemList problems;
  const BatchPlan plan = read_plan(options, problems);
  refuse_outputs_over_inputs(plan, options);
  check_batch(plan, options, problems);
  if (!problems.empty()) throw BatchError(std::move(problems).sorted());
  return write_batch(plan, options);
}

}  // namespace kelp
