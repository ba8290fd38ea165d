// kelp_partition_tool against the work it mirrors, on 64 MiB partitions:
// `dump --format json` and `verify` of an image against generating it from
// its CSV file (target: at least 10 times faster), and `export` of a full
// image against writing its CSV file and value files (target: within 3
// times). Both sides run alternately, round after round; medians count.
//
//   reader_bench [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "cli/command_line.hpp"
#include "cli/tool/tool_command_line.hpp"
#include "measure.hpp"

namespace kelp::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t PARTITION = 64 << 20;
constexpr const char* PARTITION_ARG = "0x4000000";
// Rows fill about 90% of the partition, so that no workload overflows it.
constexpr std::size_t ENTRY_BUDGET = (PARTITION / 4096 - 1) * 126 * 9 / 10;

struct Workload {
  const char* name;
  std::string csv;
  std::size_t rows = 0;
};

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += DIGITS[b >> 4];
    text += DIGITS[b & 15];
  }
  return text;
}

// Factory data: per device section a namespace, integers, names and serial
// strings, calibration tables and a certificate-sized blob.
Workload mixed_rows() {
  Workload w{"mixed rows (64 MiB)", "key,type,encoding,value\n"};
  std::size_t entries = 0;
  for (std::size_t section = 0; entries < ENTRY_BUDGET; ++section) {
    if (section % 100 == 0) {  // at most 255 namespaces
      w.csv.append(numbered("dev", section / 100)).append(",namespace,,\n");
      entries += 1;
      w.rows += 1;
    }
    const std::string id = std::to_string(section);
    for (std::size_t i = 0; i < 8; ++i) {
      w.csv.append("i").append(id).append("_").append(std::to_string(i)).append(",data,u32,");
      w.csv.append(std::to_string(section * 8 + i)).append("\n");
    }
    w.csv.append("name")
        .append(id)
        .append(",data,string,kelp sensor unit ")
        .append(id)
        .append("\n");
    w.csv.append("serial")
        .append(id)
        .append(",data,string,")
        .append(std::string(60, 'S'))
        .append("\n");
    w.csv.append("cal").append(id).append(",data,hex2bin,");
    w.csv.append(hex_of(pattern(256, static_cast<std::uint32_t>(section)))).append("\n");
    w.csv.append("cert").append(id).append(",data,hex2bin,");
    w.csv.append(hex_of(pattern(1500, static_cast<std::uint32_t>(section + 1)))).append("\n");
    // Integers, strings, and blobs with their index entries and a chunk
    // header more when a blob crosses a page.
    entries += 8 + 2 + 3 + 10 + 50;
    w.rows += 12;
  }
  return w;
}

// One u32 per entry: the most entries, and so the most output, per byte.
Workload dense_primitives() {
  Workload w{"one u32 per entry (64 MiB)", "key,type,encoding,value\n"};
  for (std::size_t i = 0; i < ENTRY_BUDGET; ++i) {
    if (i % 50000 == 0) w.csv.append(numbered("ns", i / 50000)).append(",namespace,,\n");
    w.csv.append(numbered("k", i % 100000))
        .append(",data,u32,")
        .append(std::to_string(i))
        .append("\n");
    ++w.rows;
  }
  return w;
}

// Runs `body` with standard output sent to /dev/null.
int quietly(const std::function<int()>& body) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  const int status = body();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(devnull);
  ::close(saved);
  return status;
}

int run(int (*main_of)(int, const char* const*), std::vector<std::string> args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return quietly([&] { return main_of(static_cast<int>(argv.size()), argv.data()); });
}

void must(int status, const char* what) {
  if (status == 0) return;
  std::fprintf(stderr, "%s failed with status %d\n", what, status);
  std::exit(1);
}

// Writes the exported CSV and value files again as plain files: the cost of
// writing what export writes, without reading an image.
void write_like_export(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to / "rows.values");
  for (const auto& entry : fs::directory_iterator(from / "rows.values")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    std::ofstream(to / "rows.values" / entry.path().filename(), std::ios::binary) << content;
  }
  std::ifstream in(from / "rows.csv", std::ios::binary);
  const std::string csv{std::istreambuf_iterator<char>(in), {}};
  std::ofstream(to / "rows.csv", std::ios::binary) << csv;
}

// What no reader can avoid: reading the image and one CRC over all of it
// (the median of three runs).
double floor_seconds(const std::string& image) {
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(seconds_of([&] {
      std::vector<char> bytes(fs::file_size(image));
      std::ifstream(image, std::ios::binary)
          .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      keep(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    }));
  }
  return median(runs);
}

bool report(const std::string& name, const Timing& t, double target, bool faster) {
  const double ratio = faster ? t.baseline / t.work : t.work / t.baseline;
  const bool met = faster ? ratio >= target : ratio <= target;
  std::printf("%-52s %9.1f ms  baseline %9.1f ms  %s %6.2f  (target %s %.0f: %s)\n", name.c_str(),
              t.work * 1e3, t.baseline * 1e3, faster ? "faster x" : "ratio   ", ratio,
              faster ? ">=" : "<=", target, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

}  // namespace
}  // namespace kelp::bench

int main(int argc, char** argv) {
  using namespace kelp::bench;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path dir = fs::temp_directory_path() / "kelp_reader_bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string csv = (dir / "rows.csv").string();
  const std::string image = (dir / "image.bin").string();
  const auto generate = [&] {
    must(run(kelp::run_main, {"kelp_partition_gen", "generate", csv, image, PARTITION_ARG}),
         "generate");
  };
  const auto tool = [&](std::vector<std::string> args, int allowed = 0) {
    args.insert(args.begin(), "kelp_partition_tool");
    const int status = run(kelp::tool::run_tool_main, args);
    if (status != allowed) must(status, args[1].c_str());
  };

  bool all_met = true;
  for (const Workload& workload : {mixed_rows(), dense_primitives()}) {
    std::ofstream(csv, std::ios::binary) << workload.csv;
    generate();
    std::printf("%s: %zu rows, CSV %.1f MB; reading the image and one CRC over it: %.1f ms\n",
                workload.name, workload.rows, static_cast<double>(workload.csv.size()) / MB,
                floor_seconds(image) * 1e3);
    const Timing dump = time_against(
        rounds,
        [&] {
          tool({"dump", image, "--format", "json"});
        },
        generate);
    all_met = report("  dump --format json vs generate", dump, 10, true) && all_met;
    const Timing verify = time_against(
        rounds,
        [&] {
          tool({"verify", image});
        },
        generate);
    all_met = report("  verify vs generate", verify, 10, true) && all_met;
    const fs::path exported = dir / "exported";
    const auto export_image = [&] {
      tool({"export", image, "-o", (exported / "rows.csv").string()});
    };
    export_image();
    const Timing export_timing =
        time_against(rounds, export_image, [&] { write_like_export(exported, dir / "written"); });
    all_met =
        report("  export vs writing its CSV and value files", export_timing, 3, false) && all_met;
  }
  fs::remove_all(dir);
  return all_met ? 0 : 1;
}
