// Builds the station images of python_bench.py through the C++ library and
// prints the seconds per image, timed inside the process; with an output
// path, also writes image number 7 there so the script can compare bytes.
//
//   station_images_bench count [image7.bin]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelp/kelp.hpp"
#include "measure.hpp"

namespace {

constexpr std::uint64_t PARTITION_SIZE = 0x6000;
constexpr std::size_t CERTIFICATE_SIZE = 600;

// python_bench.py builds the same items from the same numbers.
std::vector<std::uint8_t> station_image(std::uint32_t unit,
                                        std::vector<std::uint8_t>& certificate) {
  char serial[32];
  std::snprintf(serial, sizeof serial, "KS100-%06u", unit);
  char mac[16];
  std::snprintf(mac, sizeof mac, "02a0b1%06x", unit & 0xFFFFFFu);
  for (int i = 0; i < 4; ++i) certificate[i] = static_cast<std::uint8_t>(unit >> (8 * i));

  std::vector<std::uint8_t> image;
  kelp::MemorySink sink(image);
  kelp::ImageBuilder builder(sink, {.partition_size = PARTITION_SIZE});
  builder.add_namespace("device");
  builder.add_string("serial", serial);
  builder.add_string("model", "KS-100");
  builder.add_integer("hw_rev", kelp::Encoding::u8, 3);
  builder.add_integer("boot_count", kelp::Encoding::u32, unit);
  builder.add_namespace("wifi");
  builder.add("mac", kelp::Encoding::hex2bin, kelp::ValueView::text(mac));
  builder.add_integer("tx_power", kelp::Encoding::i8, -2);
  builder.add_namespace("security");
  builder.add_binary("certificate", certificate);
  builder.finish();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: station_images_bench count [image7.bin]\n");
    return 2;
  }
  const auto count = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  std::vector<std::uint8_t> certificate(CERTIFICATE_SIZE);
  for (std::size_t i = 0; i < CERTIFICATE_SIZE; ++i) certificate[i] = static_cast<std::uint8_t>(i);

  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t unit = 0; unit < count; ++unit)
    kelp::bench::keep(station_image(unit, certificate));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.9f\n", seconds / count);

  if (argc > 2) {
    const std::vector<std::uint8_t> image = station_image(7, certificate);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
        std::fclose(out) != 0)
      return 1;
  }
  return 0;
}
