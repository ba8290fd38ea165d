// Batches that run: the images hold the template with each device's values,
// the same inputs give the same files for every job count, the manifest
// hashes match the files, keys decrypt their own images, and a batch that
// fails or stops part-way leaves nothing behind.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "batch_fixture.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/image_check.hpp"
#include "kelp/keys_file.hpp"
#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"

namespace kelp::test {
namespace {

// Hashes with OpenSSL's one-shot EVP_Digest, where size receives the digest length (32 for
// SHA-256). A failing digest becomes a test failure, not an exception.
std::string sha256_hex(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  return to_hex(std::span<const std::uint8_t>(digest, size));
}

// Turns to_hex's spaced upper-case form into the manifest's spelling, e.g. "0A 0B" into "0a0b".
std::string lower(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The current value of `ns`:`key` in an image's content; empty when absent.
std::optional<RecordValue> find_record(const Content& content, const std::string& ns,
                                       const std::string& key) {
  // Each record's namespace is looked up through content; a record whose namespace is not found is
  // skipped, and the first matching record wins.
  for (const Record& record : content.records()) {
    const Namespace* name = content.find_namespace(record.ns);
    if (name != nullptr && name->name == ns && record.key == key) return content.value(record);
  }
  return std::nullopt;
}

Bytes blob_of(const std::optional<RecordValue>& value) {
  // An absent value gives empty bytes. A present one must hold a byte span, or std::get throws
  // bad_variant_access.
  if (!value) return {};
  const auto bytes = std::get<std::span<const std::uint8_t>>(*value);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> lines_of(const Bytes& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  // getline splits at each newline and a final newline adds no empty line, so a header plus 60
  // rows gives 61 lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BatchRun : public BatchFixture {
 protected:
  // A certificate of its own for each device, different in length too.
  static std::string cert(std::size_t device) {
    std::string bytes;
    // Lengths run from 300 to 306, and byte i is (device*31 + i*7) mod 256. For device 1, byte 0
    // is 31 and byte 1 is 38.
    for (std::size_t i = 0; i < 300 + device % 7; ++i) {
      bytes += static_cast<char>((device * 31 + i * 7) & 0xFF);
    }
    return bytes;
  }
  static std::string mac(std::size_t device) {
    char text[32];
    // The low 24 bits of the device number become six hex digits after the fixed prefix, so device
    // 5 gives 02a0b1000005.
    std::snprintf(text, sizeof text, "02a0b1%06zx", device & 0xFFFFFF);
    return text;
  }

  void write_devices(std::size_t count) {
    // Device d gets serial Dd, count d, its own certificate file and radio power d%100-50; for
    // example, device 3 has power -47. The radio:mac row is left to the template.
    std::string values = "serial,device:mac,count,cert,radio:power\n";
    for (std::size_t d = 0; d < count; ++d) {
      const std::string name = numbered("certs/D", d, ".der");
      dir_.write(name, cert(d));
      values.append("D").append(std::to_string(d)).append(",").append(mac(d)).append(",");
      values.append(std::to_string(d)).append(",").append(name).append(",");
      values.append(std::to_string(static_cast<int>(d % 100) - 50)).append("\n");
    }
    write_values(values);
  }

  // Every file under the output directory with its bytes.
  std::map<std::string, Bytes> output_files(const std::string& directory) {
    std::map<std::string, Bytes> files;
    // Keys are paths relative to `directory`, so runs written to different directories compare
    // equal. The bytes are read through dir_ relative to the scratch directory, so `directory`
    // must lie inside it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      files[path.substr(directory.size() + 1)] = dir_.read(path.substr(dir_.path().size() + 1));
    }
    return files;
  }
};

TEST_F(BatchRun, ImagesHoldTheTemplateWithEachDevicesValues) {
  write_devices(5);
  const BatchResult result = run_batch(options_);
  ASSERT_EQ(result.devices.size(), 5u);
  EXPECT_EQ(result.manifest, options_.output_directory + "/manifest.csv");
  for (std::size_t d = 0; d < 5; ++d) {
    SCOPED_TRACE(d);
    const DeviceResult& device = result.devices[d];
    EXPECT_EQ(device.id, numbered("D", d));
    EXPECT_EQ(device.line, d + 2);
    EXPECT_EQ(device.image, device.id + ".bin");
    EXPECT_TRUE(device.keys_file.empty());
    const Bytes image = dir_.read("out/" + device.image);
    // Every image fills the fixture's partition of 0x6000 bytes.
    ASSERT_EQ(image.size(), 0x6000u);
    EXPECT_EQ(check_image(image), std::vector<std::string>{});
    const Content content = read_content(image);
    // The serial is stored as text with its terminating zero byte.
    const std::string serial = device.id + std::string(1, '\0');
    EXPECT_EQ(blob_of(find_record(content, "device", "serial")),
              Bytes(serial.begin(), serial.end()));
    // The mac blob is compared in the same spelling that mac() produced.
    EXPECT_EQ(lower(to_hex(blob_of(find_record(content, "device", "mac")))), mac(d));
    EXPECT_EQ(std::get<std::uint64_t>(*find_record(content, "device", "count")), d);
    const std::string own = cert(d);
    EXPECT_EQ(blob_of(find_record(content, "device", "cert")), Bytes(own.begin(), own.end()));
    // Rows the table does not give keep the template's values.
    EXPECT_EQ(blob_of(find_record(content, "radio", "mac")), Bytes(6, 0));
    // Power is read back as a signed value: device 0 gives -50.
    EXPECT_EQ(std::get<std::int64_t>(*find_record(content, "radio", "power")),
              static_cast<std::int64_t>(d) - 50);
  }
}

TEST_F(BatchRun, SameInputsGiveTheSameFilesForEveryJobCount) {
  // More devices than one group of files holds, so that groups interleave.
  write_devices(130);
  std::array<std::uint8_t, 64> key_bytes{};
  // Fixed key bytes 0..63, so the 1-job and 8-job runs encrypt with the same key.
  for (std::size_t i = 0; i < key_bytes.size(); ++i) key_bytes[i] = static_cast<std::uint8_t>(i);
  const std::vector<BatchEncryption> encryptions = {
      std::monostate{}, SharedKey{EncryptionKey::from_bytes(key_bytes), "shared.bin"}};
  for (std::size_t e = 0; e < encryptions.size(); ++e) {
    std::map<std::string, Bytes> first;
    for (const unsigned jobs : {1u, 8u}) {
      options_.encryption = encryptions[e];
      options_.jobs = jobs;
      options_.output_directory = dir_ / numbered("out", e * 100 + jobs);
      run_batch(options_);
      const auto files = output_files(options_.output_directory);
      // 130 images plus the manifest.
      EXPECT_EQ(files.size(), 131u);
      if (jobs == 1) {
        first = files;
      } else {
        EXPECT_TRUE(files == first) << "encryption " << e;
      }
    }
  }
}

TEST_F(BatchRun, ManifestListsEveryDeviceInTableOrderWithTheHashOfItsImage) {
  write_devices(60);
  // Four jobs, yet the manifest keeps table order.
  options_.jobs = 4;
  run_batch(options_);
  const std::vector<std::string> lines = lines_of(dir_.read("out/manifest.csv"));
  ASSERT_EQ(lines.size(), 61u);
  EXPECT_EQ(lines[0], "id,image,keys_file,sha256");
  for (std::size_t d = 0; d < 60; ++d) {
    const std::string id = numbered("D", d);
    // An unencrypted device has an empty keys_file field.
    EXPECT_EQ(lines[d + 1],
              id + "," + id + ".bin,," + lower(sha256_hex(dir_.read("out/" + id + ".bin"))));
  }

  options_.manifest_format = ManifestFormat::json;
  // The prefix keeps the JSON run's files apart from the CSV run's, which a batch would refuse to
  // replace.
  options_.prefix = "j-";
  run_batch(options_);
  const Bytes text = dir_.read("out/j-manifest.json");
  ASSERT_EQ(text.back(), '\n');
  const auto json = nlohmann::json::parse(text.begin(), text.end());
  EXPECT_EQ(json["schema"], "kelp-batch-manifest");
  EXPECT_EQ(json["schema_version"], 1);
  EXPECT_EQ(json["partition_size"], 0x6000);
  EXPECT_EQ(json["format_version"], 2);
  EXPECT_EQ(json["encryption"], "none");
  ASSERT_EQ(json["devices"].size(), 60u);
  const auto& last = json["devices"][59];
  EXPECT_EQ(last["id"], "D59");
  EXPECT_EQ(last["image"], "j-D59.bin");
  // Without encryption, keys_file is null rather than an empty string.
  EXPECT_TRUE(last["keys_file"].is_null());
  EXPECT_EQ(last["sha256"], lower(sha256_hex(dir_.read("out/j-D59.bin"))));
}

TEST_F(BatchRun, EachKeysFileDecryptsItsOwnImageOnly) {
  write_devices(3);
  options_.encryption = KeyPerDevice{};
  options_.version = FormatVersion::v1;
  const BatchResult result = run_batch(options_);
  // Per-device keys go under out/keys, with the directory at mode 0700 and each file at 0600.
  EXPECT_EQ(dir_.mode("out/keys"), 0700u);
  std::vector<Bytes> images, keys;
  for (const DeviceResult& device : result.devices) {
    EXPECT_EQ(device.keys_file, "keys/" + device.id + ".bin");
    EXPECT_EQ(dir_.mode("out/" + device.keys_file), 0600u);
    keys.push_back(dir_.read("out/" + device.keys_file));
    images.push_back(dir_.read("out/" + device.image));
    EXPECT_EQ(keys.back().size(), KEYS_FILE_SIZE);
  }
  for (std::size_t d = 0; d < 3; ++d) {
    for (std::size_t k = 0; k < 3; ++k) {
      Bytes decrypted = images[d];
      // Each image copy is decrypted in place with each of the three keys.
      decrypt_image(decrypted, key_from_keys_file(keys[k]), TrailingBytes::kept);
      const Content content = read_content(decrypted);
      const auto serial = find_record(content, "device", "serial");
      if (k == d) {
        EXPECT_EQ(check_image(decrypted), std::vector<std::string>{});
        ASSERT_TRUE(serial.has_value());
        // Serials are D0..D2, so byte 1 is the device's single digit.
        EXPECT_EQ(blob_of(serial)[1], '0' + d);
      } else {
        // A wrong key yields content with no readable serial record.
        EXPECT_FALSE(serial.has_value()) << "image " << d << " read with key " << k;
      }
    }
  }
  const std::vector<std::string> manifest = lines_of(dir_.read("out/manifest.csv"));
  EXPECT_EQ(manifest[1], "D0,D0.bin,keys/D0.bin," + lower(sha256_hex(images[0])));
}

TEST_F(BatchRun, SharedKeyEncryptsEveryDeviceAndTheManifestNamesItsFile) {
  write_devices(2);
  const EncryptionKey key = EncryptionKey::generate();
  options_.encryption = SharedKey{key, "/keys/factory.bin"};
  const BatchResult result = run_batch(options_);
  for (const DeviceResult& device : result.devices) {
    // The keys_file field is the path exactly as given in SharedKey.
    EXPECT_EQ(device.keys_file, "/keys/factory.bin");
    Bytes image = dir_.read("out/" + device.image);
    // Before decryption the serial record cannot be found.
    EXPECT_FALSE(find_record(read_content(image), "device", "serial").has_value());
    decrypt_image(image, key, TrailingBytes::kept);
    EXPECT_TRUE(find_record(read_content(image), "device", "serial").has_value());
  }
  EXPECT_EQ(lines_of(dir_.read("out/manifest.csv"))[2],
            "D1,D1.bin,/keys/factory.bin," + lower(sha256_hex(dir_.read("out/D1.bin"))));
  // A shared key writes no keys directory.
  EXPECT_FALSE(dir_.exists("out/keys"));
}

TEST_F(BatchRun, FailureWhileWritingRemovesEverythingTheBatchWrote) {
  write_devices(130);
  options_.jobs = 1;
  options_.encryption = KeyPerDevice{};
  std::size_t written = 0;
  options_.on_progress = [&](const BatchProgress& progress) {
    // Checked, then gone: the last device's file cannot be read when it is written.
    if (progress.stage == BatchProgress::Stage::check && progress.done == progress.total) {
      std::filesystem::remove(dir_ / "certs/D129.der");
    }
    if (progress.stage == BatchProgress::Stage::write) written = progress.done;
  };
  EXPECT_THROW(run_batch(options_), std::system_error);
  EXPECT_GT(written, 0u);  // some devices were in place before the failure
  // Every image and keys file the batch wrote is removed; only the emptied keys directory remains.
  EXPECT_EQ(dir_.names("out"), std::vector<std::string>{"keys"});
  EXPECT_TRUE(dir_.names("out/keys").empty());
}

TEST_F(BatchRun, StopRequestRemovesEverythingTheBatchWrote) {
  write_devices(130);
  options_.jobs = 2;
  for (const auto stage : {BatchProgress::Stage::check, BatchProgress::Stage::write}) {
    // A fresh stop_source for each stage, since a stop once requested cannot be withdrawn.
    std::stop_source stop;
    options_.stop = stop.get_token();
    std::size_t written = 0;
    options_.on_progress = [&](const BatchProgress& progress) {
      if (progress.stage == BatchProgress::Stage::write) written = progress.done;
      // Stops at the first report with done > 0 in the chosen stage.
      if (progress.stage == stage && progress.done > 0) stop.request_stop();
    };
    EXPECT_THROW(run_batch(options_), BatchStopped);
    if (stage == BatchProgress::Stage::check) {
      // A stop during the check stage comes before `out` is created. A stop during the write stage
      // comes after some devices were written, and those files are removed.
      EXPECT_FALSE(dir_.exists("out"));
    } else {
      EXPECT_GT(written, 0u);
      EXPECT_TRUE(dir_.names("out").empty());
    }
  }
}

TEST_F(BatchRun, ProgressComesOnTheCallingThreadStageByStage) {
  write_devices(100);
  options_.jobs = 4;
  std::vector<BatchProgress> seen;
  const auto caller = std::this_thread::get_id();
  options_.on_progress = [&, caller](const BatchProgress& progress) {
    // With four jobs, every report must still arrive on the thread that called run_batch.
    EXPECT_EQ(std::this_thread::get_id(), caller);
    seen.push_back(progress);
  };
  run_batch(options_);
  // At least the start and end of both stages: check 0, check 100, write 0, write 100.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().stage, BatchProgress::Stage::check);
  EXPECT_EQ(seen.front().done, 0u);
  EXPECT_EQ(seen.back().stage, BatchProgress::Stage::write);
  EXPECT_EQ(seen.back().done, 100u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].total, 100u);
    const bool same_stage = seen[i].stage == seen[i - 1].stage;
    if (same_stage) {
      // Within a stage, done strictly increases. A new stage starts at 0 only after the previous
      // one reached all 100 devices.
      EXPECT_GT(seen[i].done, seen[i - 1].done);
    } else {
      EXPECT_EQ(seen[i - 1].done, 100u);  // a stage ends with every device done
      EXPECT_EQ(seen[i].done, 0u);
    }
  }
}

}  // namespace
}  // namespace kelp::test
