// The manifest of a batch: per device, in values-table order, the
// identifier, the image file, the keys file and the image's SHA-256.
//
// CSV:  id,image,keys_file,sha256        (keys_file empty for plain images)
// JSON: {"schema":"kelp-batch-manifest","schema_version":1,
//        "partition_size":24576,"format_version":2,
//        "encryption":"none"|"key_per_device"|"shared_key",
//        "devices":[{"id":..,"image":..,"keys_file":..|null,"sha256":..}]}
#pragma once

#include <string>
#include <vector>

#include "kelp/batch.hpp"

namespace kelp {

inline constexpr int MANIFEST_SCHEMA_VERSION = 1;

std::string manifest_text(const std::vector<DeviceResult>& devices, const BatchOptions& options);

}  // namespace kelp
