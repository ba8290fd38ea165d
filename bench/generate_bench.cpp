// Throughput of `kelp_partition_gen generate` on large generated CSV files,
// against a floor measured in the same run: reading the same CSV file and
// writing an image-sized file, nothing else.
//
//   generate_bench [repetitions]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One generated CSV file, the arguments that `generate` gets for it, and the targets its results
// are judged against.
struct Workload {
  std::string name;
  std::string csv;  // file content
  std::size_t rows;
  std::string size;  // partition size argument
  std::size_t partition_bytes;
  // A zero here also makes main judge the workload by its rows per second instead (at least
  // 2,000,000).
  double target_ratio;  // at most this many times the floor; 0: none
};

// Writes 100,000 data rows that cycle through the eight integer encodings, with values 0 to 99. A
// namespace row comes before every 1000th data row, 100 of them in all, and `rows` does not count
// those.
Workload primitive_rows() {
  static const char* const ENCODINGS[] = {"u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64"};
  std::string csv = "key,type,encoding,value\n";
  const std::size_t rows = 100'000;
  for (std::size_t i = 0; i < rows; ++i) {
    if (i % 1000 == 0) {
      csv.append("ns").append(std::to_string(i / 1000)).append(",namespace,,\n");
    }
    csv.append("key").append(std::to_string(i % 100000)).append(",data,");
    csv.append(ENCODINGS[i % 8]).append(",").append(std::to_string(i % 100)).append("\n");
  }
  return {"100,000 primitive rows", csv, rows, "0x400000", 0x400000, 0};
}

// Each of the 1024 steps adds two hex digits, for 2048 characters per value. For example, i = 2
// gives HEX[2] and HEX[14], so "2e".
Workload hex_rows() {
  std::string value;
  for (std::size_t i = 0; i < 1024; ++i) {
    static const char HEX[] = "0123456789abcdef";
    value += HEX[i % 16];
    value += HEX[(i * 7) % 16];
  }
  std::string csv = "key,type,encoding,value\n";
  for (std::size_t i = 0; i < 1000; ++i) {
    csv.append("blob")
        .append(std::to_string(i))
        .append(",data,hex2bin,")
        .append(value)
        .append("\n");
  }
  return {"1,000 rows of 2 KiB hex2bin", csv, 1000, "0x200000", 0x200000, 3.0};
}

Workload base64_blob() {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string value(1'000'000, 'A');
  // Since 13 is odd, (i * 13) % 64 reaches all 64 letters. The 1,000,000 characters are a multiple
  // of 4, so they decode to 750,000 bytes, which fit the 0x100000 (1,048,576-byte) partition.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = ALPHABET[(i * 13) % 64];
  return {"one 1 MB base64 blob",
          "key,type,encoding,value\nblob,data,base64," + value + "\n",
          1,
          "0x100000",
          0x100000,
          3.0};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the CSV file in pieces and writes an image-sized file.
double floor_seconds(const std::string& csv_path, const std::string& out_path, std::size_t bytes) {
  const auto start = Clock::now();
  std::FILE* in = std::fopen(csv_path.c_str(), "rb");
  std::vector<char> piece(1 << 16);
  std::size_t lines = 0;
  while (const std::size_t got = std::fread(piece.data(), 1, piece.size(), in)) {
    lines += static_cast<std::size_t>(std::count(piece.begin(), piece.begin() + got, '\n'));
  }
  std::fclose(in);
  std::vector<unsigned char> image(bytes, 0xFF);
  image[0] = static_cast<unsigned char>(lines);
  std::FILE* out = std::fopen(out_path.c_str(), "wb");
  std::fwrite(image.data(), 1, image.size(), out);
  std::fclose(out);
  return seconds_since(start);
}

// Runs the command-line entry point inside this process, so only its own work is timed. Any
// nonzero status ends the whole bench with exit code 1.
double generate_seconds(const std::string& csv_path, const std::string& out_path,
                        const std::string& size) {
  const char* argv[] = {"kelp_partition_gen", "generate", csv_path.c_str(), out_path.c_str(),
                        size.c_str()};
  const auto start = Clock::now();
  const int status = kelp::run_main(5, argv);
  const double elapsed = seconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "generate failed with status %d\n", status);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument gives 5 repetitions. A non-numeric or negative argument becomes 0 through
  // atoi and is then raised to 1.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelp_generate_bench";
  std::filesystem::create_directories(dir);
  // The tool's progress messages would drown the figures.
  const int report = ::dup(1);
  const int devnull = ::open("/dev/null", O_WRONLY);

  std::vector<std::string> lines;
  bool all_met = true;
  for (const Workload& workload : {primitive_rows(), hex_rows(), base64_blob()}) {
    // All workloads reuse the same path, and each one overwrites the previous file.
    const std::string csv_path = (dir / "rows.csv").string();
    std::ofstream(csv_path, std::ios::binary) << workload.csv;
    // Each figure keeps the fastest of its repetitions. The 1e9 seed is larger than any real time.
    double best_floor = 1e9, best_run = 1e9;
    for (int r = 0; r < repetitions; ++r) {
      best_floor = std::min(best_floor, floor_seconds(csv_path, (dir / "floor.bin").string(),
                                                      workload.partition_bytes));
      // Flushes before redirecting, so the bench's own buffered text reaches the terminal and the
      // tool's output goes to /dev/null.
      std::fflush(stdout);
      ::dup2(devnull, 1);
      best_run =
          std::min(best_run, generate_seconds(csv_path, (dir / "out.bin").string(), workload.size));
      std::fflush(stdout);
      ::dup2(report, 1);
    }
    const double rows_per_s = static_cast<double>(workload.rows) / best_run;
    const double mb_per_s = static_cast<double>(workload.csv.size()) / best_run / 1e6;
    // For example, a 30 ms run against a 10 ms floor gives a ratio of 3.00, which meets a target
    // of 3.0.
    const double ratio = best_run / best_floor;
    const bool met = workload.target_ratio == 0 || ratio <= workload.target_ratio;
    all_met = all_met && met;
    char line[256];
    std::snprintf(
        line, sizeof line,
        "%-30s %9.3f ms  %12.0f rows/s  %8.1f MB/s  floor %7.3f ms  ratio %5.2f%s",
        workload.name.c_str(), best_run * 1e3, rows_per_s, mb_per_s, best_floor * 1e3, ratio,
        workload.target_ratio == 0 ? ""
                                   : (met ? "  (target <= 3: met)" : "  (target <= 3: MISSED)"));
    std::printf("%s\n", line);
    if (workload.target_ratio == 0) {
      // For example, 100,000 rows in 40 ms is 2,500,000 rows/s, which meets the target.
      const bool rows_met = rows_per_s >= 2e6;
      all_met = all_met && rows_met;
      std::printf("%-30s target >= 2,000,000 rows/s: %s\n", "", rows_met ? "met" : "MISSED");
    }
  }
  std::filesystem::remove_all(dir);
  // Exits with 1 when any ratio or rows-per-second target was missed.
  return all_met ? 0 : 1;
}
