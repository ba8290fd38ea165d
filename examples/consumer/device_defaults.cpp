// Builds the default settings partition of a device with the kelp library
// and writes it to the file named on the command line.
//
//   device_defaults defaults.bin
#include <kelp/kelp.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: device_defaults <output.bin>\n";
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  try {
    kelp::FileSink sink(file, argv[1]);
    kelp::ImageBuilder builder(sink, {.partition_size = 0x4000});
    builder.add_namespace("settings");
    builder.add_integer("volume", kelp::Encoding::u8, 7);
    builder.add_integer("offset", kelp::Encoding::i32, -40);
    builder.add_string("greeting", "hello");
    builder.add_binary("calibration", std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C});
    builder.finish();
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    std::fclose(file);
    return 1;
  }
  if (std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::cout << "Wrote " << argv[1] << '\n';
  return 0;
}
