/*
 * Formats and collects batch problems. Each entry pairs a problem with the source that ranks its
 * file. Lists kept by other threads are merged in with take, and sorted consumes the list into
 * ordered problems without repeats, ready for BatchError, whose message counts them.
 */
#include "batch/batch_problems.hpp"

#include <algorithm>
#include <tuple>

#include "io/io_error.hpp"

namespace kelp {

std::string to_string(const BatchProblem& problem) {
  std::string text = problem.file;
  if (problem.line != 0) text += " line " + std::to_string(problem.line);
  if (problem.column != 0) text += ", column " + std::to_string(problem.column);
  return text + ": " + problem.message;
}

namespace {

std::string summary(const std::vector<BatchProblem>& problems) {
  const std::size_t count = problems.size();
  return "the batch is refused: " + std::to_string(count) +
         (count == 1 ? " problem" : " problems") + "; nothing was written";
}

}  // namespace

BatchError::BatchError(std::vector<BatchProblem> problems)
    : Error(summary(problems)), problems_(std::move(problems)) {}

void ProblemList::add(ProblemSource source, std::string file, std::size_t line, std::size_t column,
                      std::string message) {
  problems_.push_back({source, {std::move(file), line, column, std::move(message)}});
}

void ProblemList::take(ProblemList&& other) {
  problems_.insert(problems_.end(), std::make_move_iterator(other.problems_.begin()),
                   std::make_move_iterator(other.problems_.end()));
  // Cleared so that the moved-from entries cannot be taken a second time.
  other.problems_.clear();
}

std::vector<BatchProblem> ProblemList::sorted() && {
  // The source rank comes first, so template problems precede values table problems, then output
  // problems. Line and column follow, then file and message, so that equal problems sit next to
  // each other.
  const auto order = [](const Entry& e) {
    return std::tie(e.source, e.problem.line, e.problem.column, e.problem.file, e.problem.message);
  };
  std::sort(problems_.begin(), problems_.end(),
            [&](const Entry& a, const Entry& b) { return order(a) < order(b); });
  // unique drops only adjacent equal entries, which the full-key sort guarantees. The same problem
  // found by two threads is therefore reported once.
  const auto last =
      std::unique(problems_.begin(), problems_.end(), [](const Entry& a, const Entry& b) {
        return a.source == b.source && a.problem == b.problem;
      });
  std::vector<BatchProblem> result;
  result.reserve(static_cast<std::size_t>(last - problems_.begin()));
  // Only the kept range up to last is moved out; the tail left by unique holds unspecified values.
  for (auto it = problems_.begin(); it != last; ++it) result.push_back(std::move(it->problem));
  return result;
}

std::string shown(std::string_view text) {
  return quoted_path(text);
}

}  // namespace kelp
