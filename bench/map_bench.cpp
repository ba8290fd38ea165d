// The page map of a full 64 MiB image (16,384 pages of one-entry items: the
// most items, and so the largest map, per byte): its size per page against
// the image's 4096 bytes per page, and the time of `map` against `verify` of
// the same image, as a ratio. Both run as the real executable.
//
//   map_bench [--pages 16384]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0 && command.find(" map ") != std::string::npos) {
    // map exits 1 for violations; a generator image has none.
    std::fprintf(stderr, "map_bench: `%s` failed\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long pages = argc == 3 && std::string(argv[1]) == "--pages" ? std::atol(argv[2]) : 16384;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelp_map_bench";
  std::filesystem::create_directories(dir);
  {
    std::ofstream csv(dir / "full.csv");
    csv << "key,type,encoding,value\nbench,namespace,,\n";
    for (long i = 0; i < pages * 124; ++i) csv << 'k' << i << ",data,u32," << i << '\n';
  }
  const std::string image = (dir / "full.bin").string();
  const std::string html = (dir / "full.html").string();
  if (std::system((std::string(KELP_GENERATOR) + " generate " + (dir / "full.csv").string() + " " +
                   image + " " + std::to_string(pages * 4096) + " >/dev/null")
                      .c_str()) != 0) {
    std::fprintf(stderr, "map_bench: the generator failed\n");
    return 1;
  }
  const std::string tool = KELP_TOOL;
  const double verify = seconds_of(tool + " verify " + image + " >/dev/null");
  const double map = seconds_of(tool + " map " + image + " -o " + html);
  const double per_page = static_cast<double>(std::filesystem::file_size(html)) / pages;
  std::printf("pages %ld\nmap bytes per page %.0f (image: 4096, ratio %.2f)\n", pages, per_page,
              per_page / 4096);
  std::printf("map %.2f s, verify %.2f s, ratio %.2f\n", map, verify, map / verify);
  std::filesystem::remove_all(dir);
  return 0;
}
