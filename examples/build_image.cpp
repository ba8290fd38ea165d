// Builds a small partition image with the library: once with ImageBuilder
// into a file, once through the call interface into memory, and checks that
// both are the same bytes.
//
//   kelp_example out.bin
#include "kelp/kelp.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

// Every item goes through the typed ImageBuilder calls. build_rows must give the same items in the
// same order, because main compares the two images byte for byte.
constexpr std::uint64_t PARTITION_SIZE = 0x6000;  // a 24 KiB partition

void build_typed(kelp::ImageSink& sink) {
  kelp::ImageBuilder builder(sink, {.partition_size = PARTITION_SIZE});
  builder.add_namespace("settings");
  builder.add_integer("boot_count", kelp::Encoding::u32, 42);
  builder.add_integer("offset", kelp::Encoding::i16, -1200);
  builder.add_string("device_name", "kelp sensor");
  builder.add("calibration", kelp::Encoding::hex2bin, kelp::ValueView::text("0A0B0C0D"));
  builder.add_namespace("wifi");
  builder.add("ssid", kelp::Encoding::base64, kelp::ValueView::text("a2VscC1uZXQ="));
  const std::vector<std::uint8_t> blob(5000, 0xA5);  // spreads over two pages
  builder.add_binary("firmware_blob", blob);
  builder.finish();
}

void build_rows(std::vector<std::uint8_t>& image) {
  using kelp::Value;
  // kelp_open is given 0x1000 less than the typed builder's partition size. main still expects
  // both builds to give the same image.
  auto builder = kelp::kelp_open(image, PARTITION_SIZE - 0x1000, kelp::VERSION2);
  kelp::write_entry(*builder, "settings", "namespace", std::nullopt, std::nullopt);
  // Integers arrive as decimal text and are read by their encoding name; here "42" as u32 matches
  // add_integer's 42.
  kelp::write_entry(*builder, "boot_count", "data", "u32", Value::text("42"));
  kelp::write_entry(*builder, "offset", "data", "i16", Value::text("-1200"));
  kelp::write_entry(*builder, "device_name", "data", "string", Value::text("kelp sensor"));
  kelp::write_entry(*builder, "calibration", "data", "hex2bin", Value::text("0A0B0C0D"));
  kelp::write_entry(*builder, "wifi", "namespace", std::nullopt, std::nullopt);
  kelp::write_entry(*builder, "ssid", "data", "base64", Value::text("a2VscC1uZXQ="));
  kelp::write_entry(*builder, "firmware_blob", "data", "binary",
                    Value::bytes(std::vector<std::uint8_t>(5000, 0xA5)));
  // kelp_close stands where build_typed calls finish(). The image is compared only after it
  // returns.
  kelp::kelp_close(*builder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelp_example <output.bin>\n";
    return 2;
  }
  try {
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
      std::perror(argv[1]);
      return 1;
    }
    // The sink writes through the open FILE, so the file is closed only after build_typed has
    // returned.
    kelp::FileSink sink(file, argv[1]);
    build_typed(sink);
    // A failing fclose can mean buffered bytes never reached the file, so it counts as a failed
    // run.
    if (std::fclose(file) != 0) {
      std::perror(argv[1]);
      return 1;
    }

    std::vector<std::uint8_t> image;
    build_rows(image);

    // The file is read back only once it is closed and flushed, so it holds all that the typed
    // build wrote.
    std::ifstream written(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> from_file{std::istreambuf_iterator<char>(written), {}};
    if (from_file != image) {
      std::cerr << "the file and the in-memory image differ\n";
      return 1;
    }
    std::cout << "Wrote " << argv[1] << " (" << image.size()
              << " bytes, identical to the in-memory image)\n";
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
