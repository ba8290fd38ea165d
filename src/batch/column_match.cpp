/*
 * Maps each column of the values table to at most one template row and records which columns
 * devices must fill. Columns are taken in header order. A repeated name, a name matching several
 * rows or none, or a row another column already claimed makes a problem at the header line, and
 * that column stays unmatched. The identifier column is recorded and needed whether or not it
 * names a row; when it names exactly one unclaimed row, it also gives that row's value. A header
 * that lacks the identifier column is one more problem.
 */
#include "batch/column_match.hpp"

#include <map>

namespace kelp {

namespace {

bool names_row(const TemplateRow& row, const std::string& name) {
  // A namespace declaration is never a row a column can fill. A bare key matches that key's row in
  // every namespace: "serial" matches both "a:serial" and "b:serial" and is ambiguous, while
  // "a:serial" picks one.
  return !row.declares_namespace() && (row.key == name || (row.ns && row.full_name() == name));
}

bool names_namespace(const std::vector<TemplateRow>& rows, const std::string& name) {
  for (const TemplateRow& row : rows) {
    if (row.declares_namespace() && row.key == name) return true;
  }
  return false;
}

std::vector<std::size_t> rows_named(const std::vector<TemplateRow>& rows, const std::string& name) {
  std::vector<std::size_t> found;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (names_row(rows[r], name)) found.push_back(r);
  }
  return found;
}

std::string ambiguity(const std::vector<TemplateRow>& rows, const std::vector<std::size_t>& found) {
  std::string text;
  for (const std::size_t r : found) {
    text += text.empty() ? "" : ", ";
    text += shown(rows[r].full_name()) + " (line " + std::to_string(rows[r].line) + ")";
  }
  return text;
}

}  // namespace

ColumnMatch match_columns(const std::vector<TemplateRow>& rows, const ValuesTable& table,
                          const std::string& id_column, const std::string& values_path,
                          ProblemList& problems) {
  ColumnMatch match;
  match.column_of_row.resize(rows.size());
  match.needed.resize(table.columns.size());
  // Columns are reported counted from 1, so c is shifted; the line is always the header's.
  const auto problem = [&](std::size_t column, std::string message) {
    problems.add(ProblemSource::values_table, values_path, table.header_line, column + 1,
                 std::move(message));
  };
  std::map<std::string, std::size_t> seen;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const std::string& name = table.columns[c];
    // Only the first of a repeated name is matched, and the later ones point back to it. For
    // example, a name at columns 2 and 5 gives "repeats column 2" on column 5, and only column 2
    // can be the identifier.
    if (const auto [earlier, first] = seen.emplace(name, c); !first) {
      problem(c,
              "column " + shown(name) + " repeats column " + std::to_string(earlier->second + 1));
      continue;
    }
    const bool is_id = name == id_column;
    if (is_id) {
      match.id_column = c;
      match.needed[c] = true;
    }
    const std::vector<std::size_t> found = rows_named(rows, name);
    if (found.size() > 1) {
      problem(c, "column " + shown(name) + " is ambiguous: it names the template rows " +
                     ambiguity(rows, found) + "; name one as namespace:key");
      continue;
    }
    if (found.empty()) {
      // The identifier column need not name a row.
      if (is_id) continue;
      problem(c, names_namespace(rows, name)
                     ? "column " + shown(name) +
                           " names a namespace; columns give values of data and file rows"
                     : "unknown column " + shown(name) +
                           ": no template row has this key or namespace:key");
      continue;
    }
    const std::size_t row = found.front();
    // The first column to claim a row keeps it. With "serial" and then "ns:serial" naming the same
    // row, the second column is refused.
    if (const auto other = match.column_of_row[row]) {
      problem(c, "column " + shown(name) + " names the template row " +
                     shown(rows[row].full_name()) + " (line " + std::to_string(rows[row].line) +
                     ") that column " + std::to_string(*other + 1) + " names already");
      continue;
    }
    match.column_of_row[row] = c;
    match.needed[c] = true;
  }
  // Skipped when header_line is 0, so a table without a header line does not also get this
  // problem.
  if (table.header_line != 0 && !match.id_column) {
    problems.add(ProblemSource::values_table, values_path, table.header_line, 0,
                 "the header has no identifier column " + shown(id_column));
  }
  return match;
}

}  // namespace kelp
