// Writes an image file as the executables do: beside its destination, synced
// and renamed into place, so a failure leaves the destination as it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelp {

// Writes `image` to `path` (relative to the working directory). A symbolic
// link keeps pointing where it did and its target is replaced; a device or
// FIFO is written directly. Throws std::system_error or std::runtime_error
// naming the path when the file cannot be written, or when the destination
// has the form of a keys file, which is never replaced.
void write_image_file(const std::string& path, std::span<const std::uint8_t> image);

}  // namespace kelp
