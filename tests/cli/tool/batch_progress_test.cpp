// The progress of a batch as the error stream shows it: plain lines at most
// once a second, or a bar redrawn in place on a terminal.
#include "cli/tool/batch_progress.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kelp::tool {
namespace {

using Stage = BatchProgress::Stage;

const std::vector<BatchProgress> EVENTS = {
    {Stage::check, 0, 4, 0.0}, {Stage::check, 1, 4, 0.05}, {Stage::check, 2, 4, 1.2},
    {Stage::check, 4, 4, 2.0}, {Stage::write, 0, 4, 0.0},  {Stage::write, 1, 4, 0.15},
    {Stage::write, 3, 4, 0.2}, {Stage::write, 4, 4, 0.5},
};

// A fresh display per call, so the timing of one run never carries into the other.
std::string shown(bool terminal) {
  std::ostringstream err;
  ProgressDisplay display(err, terminal);
  for (const BatchProgress& progress : EVENTS) display.show(progress);
  return err.str();
}

TEST(ProgressDisplay, PlainLinesAtMostOnceASecondAndAtTheEndOfEachStage) {
  EXPECT_EQ(shown(false),
            "checking: 0/4 devices, 0/s, -:-- left\n"
            "checking: 2/4 devices, 2/s, 0:02 left\n"
            "checked 4 devices in 2.00 s\n"
            "writing: 0/4 devices, 0/s, -:-- left\n"
            "written 4 devices in 0.50 s\n");
}

TEST(ProgressDisplay, BarRedrawnInPlaceAtMostTenTimesASecond) {
  const std::string clear = "\x1b[K";
  // The bar has 30 cells: 2/4 fills 15, and 1/4 fills 7 of 7.5. Rates are rounded: 1 device in
  // 0.15 s gives 7/s, and 4 in 0.5 s gives 8/s. Each redraw starts with "\r" and ends by clearing
  // the rest of the line, and a stage's last bar ends with "\n".
  EXPECT_EQ(shown(true),
            "\rchecking [..............................] 0/4 devices, 0/s, -:-- left" + clear +
                "\rchecking [###############...............] 2/4 devices, 2/s, 0:02 left" + clear +
                "\rchecking [##############################] 4/4 devices, 2/s, 0:00 left" + clear +
                "\n" + "\rwriting [..............................] 0/4 devices, 0/s, -:-- left" +
                clear + "\rwriting [#######.......................] 1/4 devices, 7/s, 0:01 left" +
                clear + "\rwriting [##############################] 4/4 devices, 8/s, 0:00 left" +
                clear + "\n");
}

}  // namespace
}  // namespace kelp::tool
