// Verifies a plain (unencrypted) partition image against the page format:
// page headers, bitmaps, entries, item layout, CRCs, blob chunks and
// namespace numbering. Used by tests and fuzz targets to judge built images.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelp {

// Every violation found, one line each naming the page (and entry and key)
// and what is wrong; empty when the image is sound. With `version`, every
// page must carry that version byte; without, page 0 sets the version.
std::vector<std::string> check_image(std::span<const std::uint8_t> image,
                                     std::optional<std::uint8_t> version = {});

}  // namespace kelp
