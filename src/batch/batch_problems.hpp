// Problems found while a batch is checked, gathered from every stage and
// thread, and the messages they carry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kelp/batch.hpp"

namespace kelp {

// Where a problem is; ranks order the files in reports.
enum class ProblemSource { template_file, values_table, output };

class ProblemList {
 public:
  void add(ProblemSource source, std::string file, std::size_t line, std::size_t column,
           std::string message);
  // The problems of another list (a thread's own), as they are.
  void take(ProblemList&& other);
  bool empty() const { return problems_.empty(); }
  // Sorted by source, line and column, repeats left out.
  std::vector<BatchProblem> sorted() &&;

 private:
  struct Entry {
    ProblemSource source;
    BatchProblem problem;
  };
  std::vector<Entry> problems_;
};

// The excerpt of `text` between backticks, as messages show names and values.
std::string shown(std::string_view text);

}  // namespace kelp
