/*
 * Writes the image through OutputFile; commit runs only after the whole image has been written.
 */
#include "kelp/image_file.hpp"

#include "output_file.hpp"

namespace kelp {

void write_image_file(const std::string& path, std::span<const std::uint8_t> image) {
  OutputFile file(path, "image file");
  file.write(image);
  file.commit();
}

}  // namespace kelp
