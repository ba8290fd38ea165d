// How the generator's commands end a run early, and how a command's failure
// becomes its message and exit status.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "cli/common/exit_status.hpp"

namespace kelp {

// A refusal: the message goes to the error stream (or standard output where
// noted) and the run ends with GEN_REFUSED. The tool reuses the checks that
// throw it and shows message() in its own shape.
class RunEnd : public std::runtime_error {
 public:
  enum class Stream { error, output };

  // Shown as the text alone: the generator's texts that have no prefix.
  explicit RunEnd(const std::string& text, Stream stream = Stream::error)
      : std::runtime_error(text), message_(text), stream_(stream) {}

  // Shown as "Error: <message>".
  static RunEnd error(const std::string& message, Stream stream = Stream::error) {
    return RunEnd("Error: " + message, message, stream);
  }

  // The refusal without the generator's prefix.
  const std::string& message() const { return message_; }
  Stream stream() const { return stream_; }

 private:
  RunEnd(const std::string& shown, std::string message, Stream stream)
      : std::runtime_error(shown), message_(std::move(message)), stream_(stream) {}

  std::string message_;
  Stream stream_;
};

// Runs one of the generator's commands and returns its exit status: what it
// returns, or for a failure GEN_REFUSED once its message is written, a
// RunEnd's as it reads, any other as "Error: <message>".
int run_command(std::ostream& out, std::ostream& err, const std::function<int()>& command);

}  // namespace kelp
