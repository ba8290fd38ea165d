// Holds an image to what the generator writes: verify_image in generator
// mode (reader_verify.hpp), with its findings as lines. Used by tests and
// fuzz targets to judge built images; use verify_image to read images that
// devices have written to since.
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
