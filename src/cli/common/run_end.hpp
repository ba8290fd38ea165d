// Ends a command-line run: the message goes to the error stream (or standard
// output where noted) and the program exits with `status`.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/common/exit_status.hpp"

namespace kelp {

class RunEnd : public std::runtime_error {
 public:
  enum class Stream { error, output };

  explicit RunEnd(const std::string& message, int status = GEN_REFUSED,
                  Stream stream = Stream::error)
      : std::runtime_error(message), status(status), stream(stream) {}

  int status;
  Stream stream;
};

}  // namespace kelp
