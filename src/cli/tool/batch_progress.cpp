/*
 * Turns each BatchProgress report into output on the error stream. show uses the elapsed seconds
 * and shown_at_ to decide whether to show the report. draw_bar rewrites one line in place with a
 * carriage return and an erase-to-end escape, while write_line prints a separate line. A report
 * with done at zero resets shown_at_, so each stage's first report is shown. A report with done
 * equal to total is always shown: it ends the bar's line, or prints the stage's summary.
 */
#include "cli/tool/batch_progress.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace kelp::tool {

namespace {

constexpr double BAR_INTERVAL = 0.1;   // seconds between redraws of the bar
constexpr double LINE_INTERVAL = 1.0;  // seconds between plain lines
constexpr int BAR_WIDTH = 30;

const char* verb(BatchProgress::Stage stage) {
  return stage == BatchProgress::Stage::check ? "checking" : "writing";
}

const char* past(BatchProgress::Stage stage) {
  return stage == BatchProgress::Stage::check ? "checked" : "written";
}

double rate_of(const BatchProgress& progress) {
  // No elapsed time gives a rate of zero rather than a division by zero.
  return progress.seconds > 0 ? static_cast<double>(progress.done) / progress.seconds : 0;
}

// "m:ss" left at the rate so far; "-:--" before there is one.
std::string time_left(const BatchProgress& progress) {
  const double rate = rate_of(progress);
  if (rate <= 0) return "-:--";
  const auto seconds =
      static_cast<long>(std::ceil(static_cast<double>(progress.total - progress.done) / rate));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

std::string counts(const BatchProgress& progress) {
  char text[96];
  std::snprintf(text, sizeof text, "%zu/%zu devices, %.0f/s, %s left", progress.done,
                progress.total, rate_of(progress), time_left(progress).c_str());
  return text;
}

}  // namespace

void ProgressDisplay::show(const BatchProgress& progress) {
  const bool first = progress.done == 0;
  const bool last = progress.done == progress.total;
  // Starting from -1 makes the first plain line of a stage due at any seconds of zero or more,
  // whatever the previous stage left.
  if (first) shown_at_ = -1;
  if (terminal_) {
    if (first || last || progress.seconds - shown_at_ >= BAR_INTERVAL) draw_bar(progress);
  } else if (last || progress.seconds - shown_at_ >= LINE_INTERVAL) {
    write_line(progress);
  }
}

void ProgressDisplay::draw_bar(const BatchProgress& progress) {
  shown_at_ = progress.seconds;
  // With 10 of 40 devices done, 30 * 10 / 40 gives 7 filled cells; an empty batch (total 0) shows
  // a full bar.
  const int filled = progress.total == 0
                         ? BAR_WIDTH
                         : static_cast<int>(BAR_WIDTH * progress.done / progress.total);
  err_ << '\r' << verb(progress.stage) << " [" << std::string(filled, '#')
       << std::string(BAR_WIDTH - filled, '.') << "] " << counts(progress) << "\x1b[K";
  if (progress.done == progress.total) err_ << '\n';
  err_.flush();
}

void ProgressDisplay::write_line(const BatchProgress& progress) {
  shown_at_ = progress.seconds;
  if (progress.done == progress.total) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %zu devices in %.2f s", past(progress.stage),
                  progress.total, progress.seconds);
    err_ << text << '\n';
  } else {
    err_ << verb(progress.stage) << ": " << counts(progress) << '\n';
  }
  err_.flush();
}

}  // namespace kelp::tool
