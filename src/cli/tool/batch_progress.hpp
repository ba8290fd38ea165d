// The progress of a batch on the error stream: a bar redrawn in place on a
// terminal, plain lines (at most one a second) anywhere else.
#pragma once

#include <ostream>

#include "kelp/batch.hpp"

namespace kelp::tool {

class ProgressDisplay {
 public:
  ProgressDisplay(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
  void show(const BatchProgress& progress);

 private:
  void draw_bar(const BatchProgress& progress);
  void write_line(const BatchProgress& progress);

  std::ostream& err_;
  bool terminal_;
  double shown_at_ = -1;  // seconds into the stage of the last line or bar
};

}  // namespace kelp::tool
