#include "batch/batch_template.hpp"

#include "csv/csv_reader.hpp"
#include "io/input_stream.hpp"

namespace kelp {

namespace {

std::optional<std::string> owned(std::optional<std::string_view> field) {
  if (!field) return std::nullopt;
  return std::string(*field);
}

}  // namespace

std::string TemplateRow::full_name() const {
  return ns ? *ns + ":" + key : key;
}

std::vector<TemplateRow> read_template(const std::string& path, ProblemList& problems) {
  const InputFile file = open_input(path, "template CSV file");
  CsvReader csv(file.get(), path);
  std::vector<TemplateRow> rows;
  std::optional<std::string> ns;
  try {
    if (!csv.read_header()) return rows;
    CsvRow fields;
    while (csv.next_row(fields)) {
      if (!fields.key) {
        problems.add(ProblemSource::template_file, path, csv.line_number(), 0,
                     "the row has no key field");
        break;
      }
      TemplateRow row{csv.line_number(),      std::string(*fields.key), owned(fields.type),
                      owned(fields.encoding), owned(fields.value),      ns};
      if (row.declares_namespace()) ns = row.key;
      rows.push_back(std::move(row));
    }
  } catch (const CsvError& error) {
    if (error.kind() == CsvError::Kind::unreadable) throw;
    problems.add(ProblemSource::template_file, path, error.line(), 0, error.reason());
  }
  return rows;
}

}  // namespace kelp
