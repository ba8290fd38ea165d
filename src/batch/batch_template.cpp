/*
 * Reads the template CSV into TemplateRows. Each row records the column of each of its fields in
 * the header and carries forward the latest namespace declared before it. The first row that
 * cannot be read becomes a problem at its line and ends the reading, and the rows read before it
 * are still returned. Only an unreadable file is rethrown. Rows that can be read but may not mean
 * what they seem go through RowWarnings to the optional on_warning.
 */
#include "batch/batch_template.hpp"

#include "csv/csv_reader.hpp"
#include "csv/row_failure.hpp"
#include "csv/row_warnings.hpp"
#include "io/input_stream.hpp"

namespace kelp {

namespace {

std::optional<std::string> owned(std::optional<std::string_view> field) {
  if (!field) return std::nullopt;
  return std::string(*field);
}

std::array<std::size_t, 4> columns_of(const CsvReader& csv) {
  // Indexed by the RowField's value, so key, type, encoding and value must each convert to a
  // number below 4.
  std::array<std::size_t, 4> columns{};
  for (const RowField field :
       {RowField::key, RowField::type, RowField::encoding, RowField::value}) {
    columns[static_cast<std::size_t>(field)] = column_of(csv, field);
  }
  return columns;
}

}  // namespace

std::string TemplateRow::full_name() const {
  return ns ? *ns + ":" + key : key;
}

std::vector<TemplateRow> read_template(const std::string& path, ProblemList& problems,
                                       const std::function<void(const CsvFinding&)>& on_warning) {
  const InputFile file = open_input(path, "template CSV file");
  CsvReader csv(file.get(), path);
  RowWarnings warnings(csv, [&](const CsvFinding& finding) {
    if (on_warning) on_warning(finding);
  });
  std::vector<TemplateRow> rows;
  std::optional<std::string> ns;
  try {
    // When read_header reports no header, no rows are returned and no problem is recorded.
    if (!csv.read_header()) return rows;
    CsvRow fields;
    while (csv.next_row(fields)) {
      // A row without a key field ends the reading. The problem is placed at the key's column in
      // the header.
      if (!fields.key) {
        problems.add(ProblemSource::template_file, path, csv.line_number(),
                     column_of(csv, RowField::key),
                     CsvError(CsvError::Kind::no_key_field, path, 0).message());
        break;
      }
      warnings.check(fields);
      TemplateRow row{csv.line_number(),      std::string(*fields.key), owned(fields.type),
                      owned(fields.encoding), owned(fields.value),      ns,
                      columns_of(csv)};
      // ns is updated only after the row is built, so a namespace row carries the namespace in
      // force before it, and the rows after it carry its key.
      if (row.declares_namespace()) ns = row.key;
      rows.push_back(std::move(row));
    }
  } catch (const CsvError& error) {
    if (error.kind() == CsvError::Kind::unreadable) throw;
    problems.add(ProblemSource::template_file, path, error.place().line.value_or(0), 0,
                 error.message());
  }
  return rows;
}

}  // namespace kelp
