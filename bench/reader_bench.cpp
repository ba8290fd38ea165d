// kelp_partition_tool against the work it mirrors, on a full 64 MiB image
// (one u32 per entry: the most items, and so the most work, per byte):
// - verify against the floor, reading the image with one CRC per entry
//   (target: within 2 times) and against generating the image from its CSV
//   file (target: faster);
// - dump --format json, export (CSV and JSON) and diff of the image with
//   itself against generating it (target: within 2 times);
// - the peak memory of every reading command against twice the image plus
//   64 MiB (target: at most that).
// The same figures follow for a 64 MiB image of mixed factory data, for
// information. Then images built to make a reader pay for what their bytes
// claim: the peak memory of reading a 1.3 MB image whose free pages are
// copies of one blob index (target as above), and the time per MiB of images
// flooded with empty chunks and blob indexes of one key, 0.5 to 8 MiB
// (target: the largest within 2 times the time per MiB of the smallest).
//
// The generator and the tool run as the real executables in child
// processes, timed from start to exit, their peak memory taken from the
// kernel (ru_maxrss); the floor runs in the bench. All run round after
// round, interleaved; medians count.
//
//   reader_bench [--rounds 3] [--flood-mib 8] [--only full,mixed,amplified,flood]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crafted_images.hpp"
#include "format/crc32.hpp"
#include "kelp/format.hpp"
#include "measure.hpp"

namespace kelp::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t PARTITION = 64 << 20;
constexpr const char* PARTITION_ARG = "0x4000000";
// Every entry of every regular page.
constexpr std::size_t CAPACITY = (PARTITION / PAGE_SIZE - 1) * MAX_ENTRIES;
constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t MEMORY_SLACK = 64 * MIB;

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

// One u32 per entry, every entry of every regular page used.
Workload full_primitives() {
  Workload w{"full 64 MiB image, one u32 per entry", "key,type,encoding,value\n"};
  std::size_t entries = 0;
  for (std::size_t i = 0; entries < CAPACITY; ++i) {
    if (i % 50000 == 0) {
      w.csv.append(numbered("ns", i / 50000)).append(",namespace,,\n");
      if (++entries == CAPACITY) break;
    }
    w.csv.append(numbered("k", i % 100000))
        .append(",data,u32,")
        .append(std::to_string(i))
        .append("\n");
    ++entries;
    ++w.rows;
  }
  return w;
}

// Factory data: per device section a namespace, integers, names and serial
// strings, calibration tables and a certificate-sized blob; about 90% full.
Workload mixed_rows() {
  Workload w{"64 MiB image of mixed factory data", "key,type,encoding,value\n"};
  std::size_t entries = 0;
  for (std::size_t section = 0; entries < CAPACITY * 9 / 10; ++section) {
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
    w.csv.append("name").append(id).append(",data,string,kelp sensor unit ").append(id);
    w.csv.append("\nserial").append(id).append(",data,string,").append(std::string(60, 'S'));
    w.csv.append("\ncal").append(id).append(",data,hex2bin,");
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

// The outcome of a child process.
struct Run {
  double seconds = 0;  // from start to exit
  long kib = 0;        // peak resident set
  int status = -1;     // exit status; -1 when it did not exit by itself
};

// Starts the real executables in child processes, times them and reports
// their peak resident sets. The children are forked from a process of its own, made
// before the bench allocates anything: a forked child starts with a copy of
// its parent's resident memory, and that would count as the child's.
class Spawner {
 public:
  Spawner() {
    int requests[2];
    int replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      serve(requests[0], replies[1]);
      ::_exit(0);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    to_server_ = requests[1];
    from_server_ = replies[0];
  }
  ~Spawner() {
    ::close(to_server_);
    ::close(from_server_);
    ::waitpid(pid_, nullptr, 0);
  }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Runs `program` with `args` and waits for it to end.
  Run run(const std::string& program, const std::vector<std::string>& args) const {
    std::string request = program;
    request.append(1, '\0');
    for (const std::string& arg : args) request.append(arg).append(1, '\0');
    const auto size = static_cast<std::uint32_t>(request.size());
    if (!write_all(to_server_, &size, sizeof size) ||
        !write_all(to_server_, request.data(), request.size())) {
      throw std::runtime_error("the spawner is gone");
    }
    Run reply;
    if (!read_all(from_server_, &reply, sizeof reply)) throw std::runtime_error("no reply");
    return reply;
  }

 private:
  static bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, bytes, size);
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool read_all(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::read(fd, bytes, size);
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static void serve(int requests, int replies) {
    std::uint32_t size = 0;
    while (read_all(requests, &size, sizeof size)) {
      std::string request(size, '\0');
      if (!read_all(requests, request.data(), size)) return;
      Run reply;
      const auto start = std::chrono::steady_clock::now();
      const pid_t child = ::fork();
      if (child == 0) {
        std::vector<char*> argv;
        for (std::size_t at = 0; at < request.size(); at = request.find('\0', at) + 1) {
          argv.push_back(request.data() + at);
        }
        argv.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      int status = 0;
      struct rusage usage {};
      if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
        reply.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reply.kib = usage.ru_maxrss;
        reply.status = WEXITSTATUS(status);
      }
      if (!write_all(replies, &reply, sizeof reply)) return;
    }
  }

  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
};

const Spawner* spawner = nullptr;

// A run of the generator or the tool, which must end with `status`.
struct Command {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  int status = 0;
};

Run run_child(const Command& command) {
  const Run run = spawner->run(command.program, command.args);
  if (run.status != command.status) {
    throw std::runtime_error(command.name + " ended with status " + std::to_string(run.status) +
                             ", not " + std::to_string(command.status));
  }
  return run;
}

// What no reader can avoid: reading the image and one CRC per entry.
double read_with_entry_crcs(const std::string& image) {
  return seconds_of([&] {
    std::vector<std::uint8_t> bytes(fs::file_size(image));
    std::ifstream(image, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::uint32_t sum = 0;
    for (std::size_t page = 0; page + PAGE_SIZE <= bytes.size(); page += PAGE_SIZE) {
      for (std::size_t e = 0; e < MAX_ENTRIES; ++e) {
        sum ^= entry_crc(std::span(bytes).subspan(page + entry_offset(0, e), 32));
      }
    }
    keep(sum);
  });
}

struct Figures {
  double seconds = 0;  // median
  long kib = 0;        // largest
};

// Interleaved rounds, one untimed round first; for each command the median
// time and the largest peak memory.
std::map<std::string, Figures> measure_rounds(int rounds, const std::vector<Command>& commands,
                                              const std::string& floor_image) {
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, Figures> figures;
  for (int round = 0; round <= rounds; ++round) {
    for (const Command& command : commands) {
      const Run run = run_child(command);
      if (round > 0) times[command.name].push_back(run.seconds);
      figures[command.name].kib = std::max(figures[command.name].kib, run.kib);
    }
    if (!floor_image.empty()) {
      const double seconds = read_with_entry_crcs(floor_image);
      if (round > 0) times["floor"].push_back(seconds);
    }
  }
  for (auto& [name, list] : times) figures[name].seconds = median(list);
  return figures;
}

bool report_ratio(const std::string& name, double work, const char* baseline_name, double baseline,
                  double target) {
  const double ratio = work / baseline;
  const bool met = ratio <= target;
  std::printf("  %-24s %8.1f ms  / %-8s %8.1f ms = %5.2f  (target <= %.2f: %s)\n", name.c_str(),
              work * 1e3, baseline_name, baseline * 1e3, ratio, target, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

bool report_memory(const std::string& name, long kib, std::size_t image_bytes) {
  const double bound_kib = static_cast<double>(2 * image_bytes + MEMORY_SLACK) / 1024;
  const double ratio = static_cast<double>(kib) / bound_kib;
  const bool met = ratio <= 1.0;
  std::printf("  %-24s %9ld KiB / 2 x image + 64 MiB = %5.2f  (target <= 1: %s)\n", name.c_str(),
              kib, ratio, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

Command tool(const std::string& name, std::vector<std::string> args, int status = 0) {
  return {name, KELP_TOOL, std::move(args), status};
}

// Every reading command on `image`; `out` is where an export may write.
std::vector<Command> reading_commands(const std::string& image, const fs::path& out, int status) {
  return {
      tool("verify", {"verify", image}, status),
      tool("verify --format json", {"verify", image, "--format", "json"}, status),
      tool("dump --format json", {"dump", image, "--format", "json"}),
      tool("export (CSV)", {"export", image, "-o", (out / "rows.csv").string()}, status),
      tool("export --format json", {"export", image, "--format", "json"}, status),
      tool("diff (itself)", {"diff", image, image}, status),
  };
}

// The targets hold for the full image; other workloads are shown for information.
bool measure_workload(const Workload& workload, const fs::path& dir, int rounds, bool targets) {
  const std::string csv = (dir / "rows.csv").string();
  const std::string image = (dir / "image.bin").string();
  std::ofstream(csv, std::ios::binary) << workload.csv;
  std::printf("%s: %zu rows, CSV %.1f MB%s\n", workload.name, workload.rows,
              static_cast<double>(workload.csv.size()) / MB, targets ? "" : " (for information)");
  std::vector<Command> commands = {
      {"generate", KELP_GENERATOR, {"generate", csv, image, PARTITION_ARG}, 0}};
  run_child(commands.front());
  for (const Command& command : reading_commands(image, dir / "exported", 0)) {
    commands.push_back(command);
  }
  const auto f = measure_rounds(rounds, commands, image);
  const double generate = f.at("generate").seconds;
  bool met = report_ratio("verify", f.at("verify").seconds, "floor", f.at("floor").seconds, 2.0);
  met = report_ratio("verify", f.at("verify").seconds, "generate", generate, 1.0) && met;
  for (const char* name :
       {"dump --format json", "export (CSV)", "export --format json", "diff (itself)"}) {
    met = report_ratio(name, f.at(name).seconds, "generate", generate, 2.0) && met;
  }
  std::printf("  peak memory (a child printing the help: %ld KiB)\n",
              run_child(tool("help", {"--help"})).kib);
  for (std::size_t i = 1; i < commands.size(); ++i) {
    met = report_memory(commands[i].name, f.at(commands[i].name).kib, PARTITION) && met;
  }
  return met || !targets;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Status 1 (values left out, violations) is expected, and 2 from diff, which
// does not call images the same when it could not read every value; before
// the reader had its bounds such reads exited 0, which the bench takes too.
Run run_any_finding(const Command& command) {
  const Run run = spawner->run(command.program, command.args);
  const bool diff_refused = run.status == 2 && command.args.front() == "diff";
  if (run.status != 0 && run.status != 1 && !diff_refused) {
    throw std::runtime_error(command.name + " ended with status " + std::to_string(run.status));
  }
  return run;
}

bool measure_amplified(const fs::path& dir) {
  const std::vector<std::uint8_t> bytes = test::amplified_blob_image(320, 200000);
  const std::string image = (dir / "amplified.bin").string();
  write_file(image, bytes);
  std::printf("%zu-byte image whose free pages are copies of one blob index entry\n", bytes.size());
  bool met = true;
  for (const Command& command : reading_commands(image, dir / "exported", 1)) {
    met = report_memory(command.name, run_any_finding(command).kib, bytes.size()) && met;
  }
  return met;
}

bool measure_floods(const fs::path& dir, int rounds, std::size_t largest_mib) {
  std::printf("images flooded with empty chunks and blob indexes of one key\n");
  std::vector<std::pair<double, double>> per_mib;  // size in MiB, seconds per MiB
  const std::string image = (dir / "flood.bin").string();
  for (double mib = 0.5; mib <= static_cast<double>(largest_mib); mib *= 4) {
    write_file(image, test::chunk_flood_image(static_cast<std::size_t>(mib * MIB / PAGE_SIZE)));
    const Command verify = tool("verify", {"verify", image}, 1);
    const Command content = tool("export", {"export", image, "--format", "json"}, 1);
    std::vector<double> verify_times;
    std::vector<double> export_times;
    for (int round = 0; round < rounds; ++round) {
      verify_times.push_back(run_any_finding(verify).seconds);
      export_times.push_back(run_any_finding(content).seconds);
    }
    const double seconds = median(verify_times) + median(export_times);
    std::printf("  %4.1f MiB: verify %9.1f ms, export --format json %9.1f ms; %8.1f ms per MiB\n",
                mib, median(verify_times) * 1e3, median(export_times) * 1e3, seconds / mib * 1e3);
    std::fflush(stdout);
    per_mib.emplace_back(mib, seconds / mib);
  }
  const double ratio = per_mib.back().second / per_mib.front().second;
  const bool met = ratio <= 2.0;
  std::printf("  time per MiB at %.1f MiB / at %.1f MiB = %5.2f  (target <= 2: %s)\n",
              per_mib.back().first, per_mib.front().first, ratio, met ? "met" : "MISSED");
  return met;
}

}  // namespace
}  // namespace kelp::bench

int main(int argc, char** argv) {
  using namespace kelp::bench;
  const Spawner children;  // first, while the bench holds nothing
  spawner = &children;
  int rounds = 3;
  std::size_t largest_flood = 8;
  std::string parts = "full,mixed,amplified,flood";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--flood-mib") largest_flood = std::strtoul(argv[i + 1], nullptr, 10);
    if (option == "--only") parts = argv[i + 1];
  }
  const auto part = [&](const char* name) { return parts.find(name) != std::string::npos; };
  const fs::path dir = fs::temp_directory_path() / "kelp_reader_bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  bool all_met = true;
  try {
    if (part("full")) all_met = measure_workload(full_primitives(), dir, rounds, true) && all_met;
    if (part("mixed")) all_met = measure_workload(mixed_rows(), dir, rounds, false) && all_met;
    if (part("amplified")) all_met = measure_amplified(dir) && all_met;
    if (part("flood")) all_met = measure_floods(dir, rounds, largest_flood) && all_met;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reader_bench: %s\n", error.what());
    all_met = false;
  }
  fs::remove_all(dir);
  return all_met ? 0 : 1;
}
