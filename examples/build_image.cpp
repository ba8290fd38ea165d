// Builds a small partition image through the call interface, once into a file
// and once into memory, and checks that both are the same bytes.
//
//   kelp_example out.bin
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "kelp/kelp.hpp"

namespace {

void write_rows(kelp::KELP& builder) {
  using kelp::Value;
  kelp::write_entry(builder, "settings", "namespace", std::nullopt, std::nullopt);
  kelp::write_entry(builder, "boot_count", "data", "u32", Value::text("42"));
  kelp::write_entry(builder, "offset", "data", "i16", Value::text("-1200"));
  kelp::write_entry(builder, "device_name", "data", "string", Value::text("kelp sensor"));
  kelp::write_entry(builder, "calibration", "data", "hex2bin", Value::text("0A0B0C0D"));
  kelp::write_entry(builder, "wifi", "namespace", std::nullopt, std::nullopt);
  kelp::write_entry(builder, "ssid", "data", "base64", Value::text("a2VscC1uZXQ="));
  const std::vector<std::uint8_t> blob(5000, 0xA5);  // spreads over two pages
  kelp::write_entry(builder, "firmware_blob", "data", "binary", Value::bytes(blob));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelp_example <output.bin>\n";
    return 2;
  }
  constexpr std::int64_t page_budget = 0x6000 - 0x1000;  // a 24 KiB partition
  try {
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
      std::perror(argv[1]);
      return 1;
    }
    auto to_file = kelp::kelp_open(kelp::Sink(file, argv[1]), page_budget, kelp::Page::VERSION2);
    write_rows(*to_file);
    kelp::kelp_close(*to_file);
    if (std::fclose(file) != 0) {
      std::perror(argv[1]);
      return 1;
    }

    std::vector<std::uint8_t> image;
    auto to_memory = kelp::kelp_open(image, page_budget, kelp::Page::VERSION2);
    write_rows(*to_memory);
    kelp::kelp_close(*to_memory);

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
