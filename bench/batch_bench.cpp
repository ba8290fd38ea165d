// The batch at factory scale: 10,000 devices of 0x6000 bytes, each with a
// serial number, a MAC address and a 2 KiB certificate file, measured in one
// run against
// - the floor: 10,000 files of the same size written the same way (a
//   temporary file each, one sync of the file system per group, renames),
//   on as many threads (target: the batch within 3 times the floor);
// - a loop of `kelp_partition_gen generate` runs, one process per device
//   with its own CSV file, as a shell loop would do it, on an evenly spread
//   sample of the devices, scaled (target: the batch at least 50 times
//   faster);
// - peak memory (a child process each) for 1,000 and 10,000 devices and
//   for several job counts, against jobs x partition size.
//
//   batch_bench [rounds] [devices]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/group_commit.hpp"
#include "io/output_file.hpp"
#include "kelp/batch.hpp"
#include "measure.hpp"

extern char** environ;

namespace kelp::bench {
namespace {

namespace fs = std::filesystem;

// Size in bytes of every device image; the batch and the floor both write files of exactly this
// size, and the memory report compares growth against it (24 KiB).
constexpr std::uint64_t PARTITION = 0x6000;
// The same size as command-line text for the generator, so it has to stay equal to PARTITION.
constexpr const char* PARTITION_ARG = "0x6000";
constexpr std::size_t CERT_SIZE = 2048;
// Number of devices the generator loop samples; main steps by devices / GENERATE_SAMPLE, so 10,000
// devices give a step of 100 and the devices 0, 100, …, 9900.
constexpr std::size_t GENERATE_SAMPLE = 100;
// The batch passes when batch / floor is at most this.
constexpr double FLOOR_TARGET = 3.0;
// The batch passes when the generator loop time divided by the batch time is at least this.
constexpr double GENERATE_TARGET = 50.0;

// One generated data set: its directory, its device count and the two CSV files that both the
// batch and the generator loop read from it.
struct Inputs {
  std::string dir;
  std::size_t devices = 0;
  std::string template_path;
  std::string values_path;
};

// Zero-pads to eight digits, so device 42 gives "SN00000042". The same text is the id column
// value, the certificate file name and the output image name.
std::string serial_of(std::size_t device) {
  char text[32];
  std::snprintf(text, sizeof text, "SN%08zu", device);
  return text;
}

// Takes the low 24 bits of the device index as six hex digits after a fixed prefix, giving the 12
// digits the template's hex2bin default has. Device 255 gives "02a0b10000ff"; indices above
// 0xFFFFFF wrap and repeat earlier addresses.
std::string mac_of(std::size_t device) {
  char text[32];
  std::snprintf(text, sizeof text, "02a0b1%06zx", device & 0xFFFFFF);
  return text;
}

std::string cert_path(const Inputs& inputs, std::size_t device) {
  return inputs.dir + "/certs/" + serial_of(device) + ".der";
}

// Writes a template with two namespaces whose per-device rows say "unset", and a values CSV with
// one row per device. Its header names the template keys serial, mac and certificate. It also
// writes one certificate file per device.
Inputs make_inputs(const std::string& dir, std::size_t devices) {
  Inputs inputs{dir, devices, dir + "/template.csv", dir + "/devices.csv"};
  fs::create_directories(dir + "/certs");
  std::ofstream(inputs.template_path) << "key,type,encoding,value\n"
                                         "device,namespace,,\n"
                                         "serial,data,string,unset\n"
                                         "mac,data,hex2bin,000000000000\n"
                                         "model,data,string,KS-100\n"
                                         "security,namespace,,\n"
                                         "certificate,file,binary,unset\n";
  std::ofstream values(inputs.values_path);
  values << "serial,mac,certificate\n";
  for (std::size_t d = 0; d < devices; ++d) {
    // Seeding the pattern with the device index makes every certificate's bytes differ.
    const auto cert = pattern(CERT_SIZE, static_cast<std::uint32_t>(d));
    std::ofstream(cert_path(inputs, d), std::ios::binary)
        .write(reinterpret_cast<const char*>(cert.data()), static_cast<std::streamsize>(CERT_SIZE));
    // The values file names the certificate by the relative path certs/<serial>.der, while
    // cert_path gives the full path that the generator loop writes into its CSV.
    values << serial_of(d) << ',' << mac_of(d) << ",certs/" << serial_of(d) << ".der\n";
  }
  return inputs;
}

// An output directory that does not exist, with nothing of earlier runs
// still waiting to be written back.
void fresh(const std::string& directory) {
  // Syncing after the removal writes back the dirty pages of the previous run now, so they are not
  // charged to the next timed run.
  fs::remove_all(directory);
  ::sync();
}

BatchOptions batch_options(const Inputs& inputs, const std::string& outdir, unsigned jobs) {
  BatchOptions options;
  options.template_path = inputs.template_path;
  options.values_path = inputs.values_path;
  options.id_column = "serial";
  options.output_directory = outdir;
  options.partition_size = PARTITION;
  options.jobs = jobs;
  return options;
}

// Writes the same number of same-sized files through the same grouped writer that the batch uses,
// one file per device. This makes the difference between the two the batch's own work.
void run_floor(const std::string& outdir, std::size_t files, unsigned jobs) {
  fs::create_directories(outdir);
  // One buffer filled with 0xFF is shared by every thread and only read.
  const std::vector<std::uint8_t> image(PARTITION, 0xFF);
  GroupWrite write;
  write.count = files;
  write.jobs = jobs;
  write.files_per_device = 1;
  // Called once per file index. It returns that index's completed file as a one-element vector,
  // matching files_per_device = 1.
  write.make_files = [&](std::size_t file) {
    OutputFile out(outdir + "/" + serial_of(file) + ".bin", "image file",
                   {.never_replace = true, .caller_syncs = true});
    out.write(image);
    out.complete();
    std::vector<OutputFile> made;
    made.push_back(std::move(out));
    return made;
  };
  // The floor has no per-device result to record, so a commit needs no action.
  write.on_committed = [](std::size_t) {};
  write_in_groups(write);
}

// Spawns one generator process with its standard output sent to /dev/null. It throws if the spawn
// fails, the wait fails, the process is ended by a signal or it exits nonzero.
void run_generate(const std::string& generator, const std::string& csv, const std::string& outdir,
                  const std::string& image) {
  const std::vector<std::string> args = {generator,     "generate", csv,   image,
                                         PARTITION_ARG, "--outdir", outdir};
  std::vector<char*> argv;
  // posix_spawn takes char* const argv, hence the cast; `args` outlives the spawn, so the pointers
  // stay valid.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so `generator` has to be a usable path as given.
  const int error = posix_spawn(&pid, generator.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A failed spawn short-circuits before waitpid, so waitpid is never called with a pid of 0.
  if (error != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("kelp_partition_gen generate failed for " + csv);
  }
}

// The shell loop of today: a CSV file per device, one generator run each.
void run_generate_loop(const Inputs& inputs, const std::vector<std::size_t>& sample,
                       const std::string& outdir) {
  // Mimics a shell loop: one CSV file is rewritten for each sampled device, and each image lands
  // in `outdir` under its serial.
  fs::create_directories(outdir);
  const std::string csv = outdir + "/device.csv";
  for (const std::size_t d : sample) {
    std::ofstream(csv) << "key,type,encoding,value\n"
                          "device,namespace,,\n"
                       << "serial,data,string," << serial_of(d) << "\nmac,data,hex2bin,"
                       << mac_of(d)
                       << "\nmodel,data,string,KS-100\nsecurity,namespace,,\n"
                          "certificate,file,binary,"
                       << cert_path(inputs, d) << "\n";
    run_generate(KELP_GENERATOR, csv, outdir, serial_of(d) + ".bin");
  }
}

// Seconds for one round of each measure; `loop` is already scaled up to all the devices.
struct Round {
  double batch = 0, floor = 0, loop = 0;
};

// Collects one field across the rounds through a pointer to member, so the same code feeds each of
// the three medians.
std::vector<double> column(const std::vector<Round>& rounds, double Round::*field) {
  std::vector<double> values;
  for (const Round& round : rounds) values.push_back(round.*field);
  return values;
}

// Subtracts the peak of an idle child, so only the growth caused by `work` remains.
long peak_above(long idle, const std::function<void()>& work) {
  return child_peak_rss_kib(work) - idle;
}

// Measures the batch's peak memory in a child process for each configuration. From those peaks it
// derives growth per device and per job, and returns whether growth per device stays under 5% of
// an image.
bool report_memory(const Inputs& small, const Inputs& large, const std::string& scratch) {
  std::printf("== peak memory (child process per run, ru_maxrss above a child that only exits)\n");
  const long idle = child_peak_rss_kib([] {});
  const auto batch_peak = [&](const Inputs& inputs, unsigned jobs) {
    // Every run uses the same output directory, emptied before and after, so no run sees files
    // left by another.
    const std::string outdir = scratch + "/memory";
    fresh(outdir);
    const long kib = peak_above(idle, [&] { run_batch(batch_options(inputs, outdir, jobs)); });
    fresh(outdir);
    return kib;
  };
  const double partition_kib = static_cast<double>(PARTITION) / 1024;
  const long small_one = batch_peak(small, 1);
  const long large_one = batch_peak(large, 1);
  const long large_two = batch_peak(large, 2);
  const long large_eight = batch_peak(large, 8);
  // The yardstick column is jobs × 24 KiB; with -j 8 it is 192 KiB.
  const auto line = [&](const char* name, std::size_t devices, unsigned jobs, long kib) {
    std::printf("%-34s %6zu devices  -j %u  %8ld KiB  jobs x partition %6.0f KiB\n", name, devices,
                jobs, kib, jobs * partition_kib);
  };
  line("batch", small.devices, 1, small_one);
  line("batch", large.devices, 1, large_one);
  line("batch", large.devices, 2, large_two);
  line("batch", large.devices, 8, large_eight);
  // Images are never held: what grows with the devices is the values table
  // and the results, a few hundred bytes each.
  const double per_device = 1024.0 * static_cast<double>(large_one - small_one) /
                            static_cast<double>(large.devices - small.devices);
  // per_device turns the KiB difference between the large and small runs into bytes over the extra
  // devices (9,000 for 10,000 and 1,000). per_job spreads the growth from 1 to 8 jobs over the 7
  // extra jobs.
  const double per_job = 1024.0 * static_cast<double>(large_eight - large_one) / 7;
  std::printf("growth per device %.0f bytes (an image is %llu); growth per job %.0f KiB\n",
              per_device, static_cast<unsigned long long>(PARTITION), per_job / 1024);
  // With a 0x6000 image the limit is 0.05 × 24576 = 1228.8 bytes of growth per device.
  const bool met = per_device < 0.05 * static_cast<double>(PARTITION);
  std::printf("target: no image held per device (growth per device under 5%% of an image): %s\n",
              met ? "met" : "MISSED");
  return met;
}

}  // namespace
}  // namespace kelp::bench

int main(int argc, char** argv) {
  using namespace kelp::bench;
  // Rounds default to 3 and are at least 1; a device count that does not parse becomes 0.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::size_t devices = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  // mkdtemp overwrites the XXXXXX in place, so the template has to be a writable array.
  char dir_template[] = "/tmp/kelp_batch_bench.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string scratch = dir_template;
  // hardware_concurrency may report 0, hence the lower bound of 1.
  const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  int status = 0;
  try {
    const Inputs large = make_inputs(scratch + "/large", devices);
    // A tenth as many devices, used only to measure how memory grows with the device count.
    const Inputs small = make_inputs(scratch + "/small", devices / 10);
    std::vector<std::size_t> sample;
    for (std::size_t d = 0; d < devices; d += devices / GENERATE_SAMPLE) sample.push_back(d);

    // Memory is measured before the timed rounds.
    const bool memory_met = report_memory(small, large, scratch);

    const std::string outdir = scratch + "/out";
    std::vector<Round> results;
    // rounds + 1 passes are made; the results of pass 0 are dropped.
    for (int r = 0; r <= rounds; ++r) {  // round 0 warms up
      Round round;
      // Each measure starts from a removed and synced output directory, always in the order floor,
      // batch, loop.
      fresh(outdir);
      round.floor = seconds_of([&] { run_floor(outdir, devices, jobs); });
      fresh(outdir);
      round.batch = seconds_of([&] { run_batch(batch_options(large, outdir, jobs)); });
      fresh(outdir);
      // Scales the sample up to all the devices: 100 sampled runs taking 2 s count as 200 s for
      // 10,000 devices.
      round.loop = seconds_of([&] { run_generate_loop(large, sample, outdir); }) *
                   static_cast<double>(devices) / static_cast<double>(sample.size());
      if (r > 0) results.push_back(round);
    }
    fs::remove_all(outdir);

    const double batch = median(column(results, &Round::batch));
    const double floor = median(column(results, &Round::floor));
    const double loop = median(column(results, &Round::loop));
    // Compares the batch with the floor (at most 3) and the loop with the batch (at least 50); the
    // memory target was settled earlier.
    const double floor_ratio = batch / floor;
    const double loop_ratio = loop / batch;
    std::printf(
        "== %zu devices of %s bytes, serial + MAC + %zu-byte certificate, %u jobs, "
        "median of %d rounds\n",
        devices, PARTITION_ARG, CERT_SIZE, jobs, rounds);
    std::printf("%-44s %8.3f s  %8.0f devices/s\n", "batch (check, write, manifest)", batch,
                static_cast<double>(devices) / batch);
    std::printf("%-44s %8.3f s  %8.0f files/s\n", "floor (same files, same writing)", floor,
                static_cast<double>(devices) / floor);
    std::printf("%-44s %8.3f s  %8.0f devices/s  (sample of %zu, scaled)\n",
                "generate loop (a process per device)", loop, static_cast<double>(devices) / loop,
                sample.size());
    const bool floor_met = floor_ratio <= FLOOR_TARGET;
    const bool loop_met = loop_ratio >= GENERATE_TARGET;
    std::printf("batch / floor          %6.2f  (target <= %.0f: %s)\n", floor_ratio, FLOOR_TARGET,
                floor_met ? "met" : "MISSED");
    std::printf("generate loop / batch  %6.1f  (target >= %.0f: %s)\n", loop_ratio, GENERATE_TARGET,
                loop_met ? "met" : "MISSED");
    // Exits 0 only when the memory, floor and loop targets are all met.
    status = memory_met && floor_met && loop_met ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "batch_bench: %s\n", error.what());
    status = 1;
  }
  // Runs after an exception too, so the scratch tree is removed either way.
  fs::remove_all(scratch);
  return status;
}
