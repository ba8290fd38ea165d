/*
 * Renders the batch manifest as CSV or JSON text from the per-device results and the batch
 * options. manifest_text picks the format, and each private builder writes one entry per device in
 * the order given. Hex columns or fields appear only when options.hex_address is set.
 */
#include "batch/manifest.hpp"

#include <nlohmann/json.hpp>

#include "batch/image_digest.hpp"
#include "text/hex.hpp"

namespace kelp {

namespace {

using Json = nlohmann::ordered_json;

const char* encryption_name(const BatchEncryption& encryption) {
  if (std::holds_alternative<KeyPerDevice>(encryption)) return "key_per_device";
  if (std::holds_alternative<SharedKey>(encryption)) return "shared_key";
  return "none";
}

std::string csv_text(const std::vector<DeviceResult>& devices, const BatchOptions& options) {
  std::string text = "id,image,keys_file,sha256";
  // The header gains the hex columns only when there is a hex address, matching the columns each
  // row appends below; without one, every row has four fields.
  text += options.hex_address ? ",hex_file,hex_sha256\n" : "\n";
  for (const DeviceResult& device : devices) {
    text.append(device.id).append(",").append(device.image).append(",");
    text.append(device.keys_file).append(",").append(hex_bytes(device.sha256));
    if (options.hex_address) {
      text.append(",").append(device.hex_file).append(",").append(hex_bytes(device.hex_sha256));
    }
    text.append("\n");
  }
  return text;
}

std::string json_text(const std::vector<DeviceResult>& devices, const BatchOptions& options) {
  Json json;
  json["schema"] = "kelp-batch-manifest";
  json["schema_version"] = MANIFEST_SCHEMA_VERSION;
  json["partition_size"] = options.partition_size;
  json["format_version"] = options.version == FormatVersion::v1 ? 1 : 2;
  json["encryption"] = encryption_name(options.encryption);
  if (options.hex_address) json["hex_address"] = *options.hex_address;
  Json list = Json::array();
  for (const DeviceResult& device : devices) {
    Json entry;
    entry["id"] = device.id;
    entry["image"] = device.image;
    // A plain image has an empty keys_file, which JSON gives as null rather than as an empty
    // string.
    entry["keys_file"] = device.keys_file.empty() ? Json(nullptr) : Json(device.keys_file);
    entry["sha256"] = hex_bytes(device.sha256);
    if (options.hex_address) {
      entry["hex_file"] = device.hex_file;
      entry["hex_sha256"] = hex_bytes(device.hex_sha256);
    }
    list.push_back(std::move(entry));
  }
  json["devices"] = std::move(list);
  // The output is compact (indent -1). Invalid UTF-8 in an identifier or a name is replaced rather
  // than thrown on, and a final newline ends the text.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string manifest_text(const std::vector<DeviceResult>& devices, const BatchOptions& options) {
  return options.manifest_format == ManifestFormat::json ? json_text(devices, options)
                                                         : csv_text(devices, options);
}

}  // namespace kelp
