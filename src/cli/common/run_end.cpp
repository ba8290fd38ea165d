/*
 * Turns a thrown failure into a message on the right stream and returns the generator's refusal
 * status; a normal return passes through unchanged.
 */
#include "cli/common/run_end.hpp"

#include "kelp/errors.hpp"

namespace kelp {

int run_command(std::ostream& out, std::ostream& err, const std::function<int()>& command) {
  try {
    return command();
  } catch (const RunEnd& end) {
    (end.stream() == RunEnd::Stream::output ? out : err) << end.what() << '\n';
  } catch (const std::exception& error) {
    err << "Error: " << error_message(error) << '\n';
  }
  return GEN_REFUSED;
}

}  // namespace kelp
