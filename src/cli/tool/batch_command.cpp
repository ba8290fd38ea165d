/*
 * Adds the batch subcommand and runs it: parsed options become BatchOptions, failures found there
 * are reported and end with REFUSED or CANNOT_RUN, and the batch then runs under an InterruptWatch
 * whose stop source lets a signal halt it. Progress and warnings go to the error stream and the
 * final report to standard output. A batch stopped by a signal ends the process by that same
 * signal once the watch has restored the signal mask.
 */
#include "cli/tool/batch_command.hpp"
#include "cli/common/exit_status.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <filesystem>
#include <new>
#include <thread>

#include "cli/common/key_input.hpp"
#include "cli/common/paths.hpp"
#include "cli/common/run_end.hpp"
#include "cli/common/size_check.hpp"
#include "cli/tool/batch_progress.hpp"
#include "cli/tool/csv_findings.hpp"
#include "cli/tool/number_option.hpp"
#include "cli/tool/tool_files.hpp"
#include "cli/tool/tool_message.hpp"
#include "io/interrupt_cleanup.hpp"
#include "kelp/batch.hpp"
#include "kelp/format.hpp"

namespace kelp::tool {

namespace {

constexpr const char* BOTH_KEYS = "--keygen and --inputkey cannot both be given";

// Turns SIGINT, SIGTERM, SIGHUP and SIGXFSZ into a stop request while it
// lives: the signals are blocked in every thread started meanwhile and
// taken by a watching thread. A write beyond the file size limit then fails
// with EFBIG, a failure like a full disk; the SIGXFSZ it leaves pending on
// this thread is dropped at the end.
class InterruptWatch {
 public:
  // The mask is set before the watcher starts, so the watcher and every later thread inherit it
  // and the signals stay pending until sigtimedwait takes them.
  explicit InterruptWatch(std::stop_source& stop) {
    sigemptyset(&signals_);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&signals_, number);
    ::pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    watcher_ = std::jthread([this, &stop](const std::stop_token& own) {
      // Waits of 100 ms let the watcher notice the destructor's stop request when no signal
      // arrives.
      constexpr timespec POLL{0, 100'000'000};
      while (!own.stop_requested()) {
        const int number = ::sigtimedwait(&signals_, nullptr, &POLL);
        if (number > 0) {
          // caught_ is atomic because this thread writes it while the running thread reads it
          // after the stop.
          caught_ = number;
          stop.request_stop();
          return;
        }
      }
    });
  }
  ~InterruptWatch() {
    watcher_.request_stop();
    watcher_.join();
    // Pending SIGXFSZ is drained while still blocked; unblocking first would deliver it, and its
    // default action ends the process.
    drop_own_file_size_signal();
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  int caught() const { return caught_; }

 private:
  // A write of this thread beyond the limit left SIGXFSZ pending here; the
  // failure it stands for has been dealt with.
  static void drop_own_file_size_signal() {
    sigset_t file_size;
    sigemptyset(&file_size);
    sigaddset(&file_size, SIGXFSZ);
    constexpr timespec NOW{0, 0};
    // A zero timeout takes only signals already pending, then returns -1.
    while (::sigtimedwait(&file_size, nullptr, &NOW) > 0) {
    }
  }

  sigset_t signals_{};
  sigset_t previous_{};
  std::atomic<int> caught_{0};
  std::jthread watcher_;
};

// The default action is restored and the signal raised so the parent sees the process end by it;
// if raise returns, _exit gives 128 plus the number, e.g. 130 for SIGINT.
[[noreturn]] void end_by_signal(int number) {
  ::signal(number, SIG_DFL);
  ::raise(number);
  ::_exit(128 + number);
}

void report_error(std::ostream& err, const std::string& text, const std::string& place = {}) {
  write_message(err, {Level::error, place, text, ""});
}

BatchOptions library_options(const BatchCommandOptions& options) {
  BatchOptions batch;
  batch.template_path = options.template_path;
  batch.values_path = options.values_path;
  batch.id_column = options.id_column;
  batch.output_directory = expand_home(options.outdir);
  batch.prefix = options.prefix;
  // page_budget_from_size checks the typed size and takes one page off; adding PAGE_SIZE back
  // gives the partition size.
  batch.partition_size =
      static_cast<std::uint64_t>(page_budget_from_size(options.size)) + PAGE_SIZE;
  batch.version = options.version == 1 ? FormatVersion::v1 : FormatVersion::v2;
  // Both given is refused before the keys file is read.
  if (options.keygen && options.inputkey) throw RunEnd(BOTH_KEYS);
  if (options.keygen) batch.encryption = KeyPerDevice{};
  if (options.inputkey) {
    // The manifest names the keys file so that it still finds it from elsewhere.
    const std::string listed =
        std::filesystem::absolute(*options.inputkey).lexically_normal().string();
    batch.encryption = SharedKey{read_key_file(*options.inputkey, "keys file"), listed};
  }
  // Any value but "json" gives CSV, an unset option included.
  batch.manifest_format = options.format == "json" ? ManifestFormat::json : ManifestFormat::csv;
  batch.jobs = options.jobs;
  if (options.hex_address) {
    batch.hex_address = hex_address_option("--hex-address", *options.hex_address);
  }
  return batch;
}

int report_refusal(const BatchError& refused, std::ostream& err) {
  // Each problem is reported at its file, line and column, then the overall refusal message
  // follows.
  for (const BatchProblem& problem : refused.problems()) {
    report_error(err, problem.message, place_in_file(problem.file, problem.line, problem.column));
  }
  report_error(err, refused.what());
  return REFUSED;
}

}  // namespace

int run_batch_command(const BatchCommandOptions& options, std::ostream& out, std::ostream& err,
                      bool err_is_terminal) {
  BatchOptions batch;
  try {
    // A RunEnd here is a refusal of the options; any other exception means the run could not
    // start.
    batch = library_options(options);
  } catch (const RunEnd& refused) {
    report_error(err, refused.message());
    return REFUSED;
  } catch (const std::exception& failure) {
    report_error(err, error_message(failure));
    return CANNOT_RUN;
  }
  install_interrupt_cleanup();
  // A standard output that went away fails the report below instead of
  // ending the process with its files in place.
  ::signal(SIGPIPE, SIG_IGN);
  ProgressDisplay progress(err, err_is_terminal);
  batch.on_progress = [&](const BatchProgress& step) { progress.show(step); };
  batch.on_warning = [&](const CsvFinding& warning) { write_finding_messages(err, {warning}); };
  // The batch counts as written only once it is reported.
  batch.on_complete = [&](const BatchResult& result) {
    out << "Created " << result.devices.size() << " images in " << batch.output_directory
        << "; manifest: " << result.manifest << '\n';
    // The flush and stream check turn a lost standard output, with SIGPIPE ignored above, into a
    // thrown failure inside run_batch.
    out.flush();
    if (!out) throw std::runtime_error("cannot write to standard output");
  };
  std::stop_source stop;
  batch.stop = stop.get_token();
  int caught = 0;
  try {
    {
      // The inner block makes the watch's destructor restore the signal mask before end_by_signal
      // raises the caught signal, which would otherwise still be blocked.
      const InterruptWatch watch(stop);
      try {
        run_batch(batch);
      } catch (const BatchStopped&) {
        caught = watch.caught();
        // With no signal caught, BatchStopped passes on to the handlers below.
        if (caught == 0) throw;
      }
    }
    if (caught != 0) end_by_signal(caught);
    return SUCCESS;
  } catch (const BatchError& refused) {
    return report_refusal(refused, err);
  } catch (const std::invalid_argument& refused) {
    report_error(err, error_message(refused));
    return REFUSED;
  } catch (const std::bad_alloc&) {
    report_error(err, "not enough memory for the batch of values table " +
                          shown_with_size(batch.values_path) + " and template " +
                          shown_with_size(batch.template_path));
    return CANNOT_RUN;
  } catch (const std::exception& failure) {
    report_error(err, error_message(failure));
    return CANNOT_RUN;
  }
}

void add_batch_command(CLI::App& app, ToolCommand& chosen) {
  // The options live in a shared_ptr held by the callbacks, since CLI11 writes into its members
  // during parsing and the chosen command reads them after this function returns.
  auto options = std::make_shared<BatchCommandOptions>();
  auto* batch = app.add_subcommand(
      "batch", "Build one image per device from a template CSV and a values table");
  batch->add_option("template", options->template_path, "Template CSV (the generator's format)")
      ->required();
  batch->add_option("values", options->values_path, "Values table: one row per device")->required();
  batch->add_option("size", options->size, "Size of each partition in bytes (multiple of 4096)")
      ->required();
  batch
      ->add_option("--id-column", options->id_column,
                   "Column of the values table that names each device's files")
      ->required();
  batch->add_option("--outdir", options->outdir, "Directory for the images, keys and manifest")
      ->required();
  batch->add_option("--prefix", options->prefix, "Text before every file name");
  batch->add_option("--version", options->version, "Format version (default: 2)")
      ->check(CLI::IsMember({1, 2}))
      ->type_name("{1,2}");
  batch->add_flag("--keygen", options->keygen, "A new key per device, in keys/<prefix><id>.bin");
  batch->add_option("--inputkey", options->inputkey, "Keys file whose key encrypts every device")
      ->type_name("KEYS.bin");
  // Range(1u, MAX_BATCH_JOBS) refuses 0 and any count above the limit while parsing.
  batch->add_option("-j,--jobs", options->jobs, "Devices built at once (default: one per core)")
      ->check(CLI::Range(1u, MAX_BATCH_JOBS))
      ->type_name("N");
  batch->add_option("--format", options->format, "Manifest form (default: csv)")
      ->check(CLI::IsMember({"csv", "json"}))
      ->type_name("{csv,json}");
  batch
      ->add_option("--hex-address", options->hex_address,
                   "Also write each image as Intel HEX, <prefix><id>.hex beside it, the "
                   "partition at this flash address (decimal or 0x); the manifest names them")
      ->type_name("N");
  // The callback runs only when batch is the subcommand given, so chosen is set just then.
  batch->callback([options, &chosen] {
    chosen = [options](const ToolOptions&, std::ostream& out, std::ostream& err) {
      // Whether the error stream is a terminal is read when the command runs and passed on for the
      // progress display.
      return run_batch_command(*options, out, err, ::isatty(STDERR_FILENO) == 1);
    };
  });
}

}  // namespace kelp::tool
