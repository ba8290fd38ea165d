// Peak memory of `kelp_partition_gen generate` (run in a child process)
// against the partition it builds, and against a child that only exits:
// pages go to the output as they are completed, so the partition size must
// not decide the memory a run needs.
//
//   memory_bench
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "kelp/kelp.hpp"
#include "measure.hpp"
#include "null_sink.hpp"

namespace kelp::bench {
namespace {

constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;
constexpr std::uint64_t SIXTY_FOUR_MIB = std::uint64_t{64} << 20;
constexpr std::size_t BLOB_SIZE = 1000000;

// A CSV file whose rows fill every regular page of a 64 MiB partition:
// 1 MB Base64 blobs while they fit, then as many integers as the rest holds
// (counted with the library on the same rows).
std::string full_partition_csv() {
  NullSink sink;
  ImageBuilder builder(sink, {SIXTY_FOUR_MIB, FormatVersion::v2, std::nullopt});
  std::string csv = "key,type,encoding,value\ndata,namespace,,\n";
  builder.add_namespace("data");
  for (std::size_t i = 0; (builder.page_fill().size() + 260) * PAGE_SIZE < SIXTY_FOUR_MIB; ++i) {
    const auto blob = pattern(BLOB_SIZE, static_cast<std::uint32_t>(i));
    builder.add_binary(numbered("blob", i), blob);
    csv += numbered("blob", i) + ",data,base64," + to_base64_text(blob) + "\n";
  }
  try {
    for (std::size_t i = 0;; ++i) {
      builder.add_integer(numbered("n", i), Encoding::u32, 7);
      csv += numbered("n", i) + ",data,u32,7\n";
    }
  } catch (const InsufficientSizeError&) {
  }
  return csv;
}

void run_generator(const std::string& csv, const std::string& image, const std::string& size) {
  const char* argv[] = {"kelp_partition_gen", "generate", csv.c_str(), image.c_str(), size.c_str()};
  std::FILE* out = std::freopen("/dev/null", "w", stdout);
  if (out == nullptr || run_main(5, argv) != 0) throw std::runtime_error("generate failed");
  struct stat info {};
  if (::stat(image.c_str(), &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) != std::stoull(size, nullptr, 0)) {
    throw std::runtime_error("image of the wrong size");
  }
}

void report(const char* name, long kib, std::uint64_t partition, const char* target) {
  const double partition_kib = static_cast<double>(partition) / 1024;
  std::printf("%-46s %10ld KiB  ratio to partition %.4f  %s\n", name, kib, kib / partition_kib,
              target);
  std::fflush(stdout);
}

}  // namespace
}  // namespace kelp::bench

int main() {
  using namespace kelp::bench;
  char dir_template[] = "/tmp/kelp_memory_bench.XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string one_row = std::string(dir) + "/one_row.csv";
  const std::string full = std::string(dir) + "/full.csv";
  const std::string image = std::string(dir) + "/image.bin";
  int status = 0;
  try {
    std::ofstream(one_row) << "key,type,encoding,value\nk,data,string,hello\n";
    std::ofstream(full) << full_partition_csv();
    const long idle = child_peak_rss_kib([] {});
    const long large = child_peak_rss_kib([&] { run_generator(one_row, image, "0x100000000"); });
    std::remove(image.c_str());
    const long filled = child_peak_rss_kib([&] { run_generator(full, image, "0x4000000"); });
    std::remove(image.c_str());
    std::printf("== peak RSS of kelp_partition_gen generate (child process, ru_maxrss)\n");
    std::printf("%-46s %10ld KiB\n", "child that only exits (baseline)", idle);
    report("0x100000000 partition, one-row CSV", large, FOUR_GIB, "(target: under 64 MiB)");
    report("64 MiB partition full of data", filled, SIXTY_FOUR_MIB, "(target: ratio under 0.5)");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "memory_bench: %s\n", error.what());
    status = 1;
  }
  std::remove(one_row.c_str());
  std::remove(full.c_str());
  ::rmdir(dir);
  return status;
}
