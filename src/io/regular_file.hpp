// Reading a value that a path names: regular files only, never waiting on a
// FIFO, never reading more than can be used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelp {

// The whole content of the regular file at `path` (symbolic links followed).
// Refuses, without blocking and without reading: a path holding a zero byte
// (IoError); anything but a regular file, saying what it is (IoError); a
// file larger than `max_bytes`, from its size (InputTooLarge). Other
// failures throw std::system_error with the errno of the failing call.
std::vector<std::uint8_t> read_regular_file(const std::string& path, const std::string& noun,
                                            std::uint64_t max_bytes);

}  // namespace kelp
