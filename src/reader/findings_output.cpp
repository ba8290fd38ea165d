#include "kelp/reader_report.hpp"
#include "reader/json_support.hpp"

namespace kelp {

void write_findings_text(std::ostream& out, const std::vector<Finding>& findings) {
  std::size_t violations = 0;
  for (const Finding& finding : findings) {
    out << to_string(finding.severity) << ": " << describe(finding) << '\n';
    if (finding.severity == Severity::violation) ++violations;
  }
  out << violations << (violations == 1 ? " violation, " : " violations, ")
      << findings.size() - violations << (findings.size() - violations == 1 ? " note" : " notes")
      << '\n';
}

void write_findings_json(std::ostream& out, const ImageView& view,
                         const std::vector<Finding>& findings) {
  Json json = document_head("kelp-partition-verify", view);
  std::size_t violations = 0;
  Json list = Json::array();
  for (const Finding& finding : findings) {
    if (finding.severity == Severity::violation) ++violations;
    Json item;
    item["severity"] = to_string(finding.severity);
    item["page"] = finding.page ? Json(*finding.page) : Json(nullptr);
    item["entry"] = finding.entry ? Json(*finding.entry) : Json(nullptr);
    item["offset"] = finding.offset;
    if (finding.key) {
      put_text(item, "key", *finding.key);
    } else {
      item["key"] = nullptr;
    }
    item["message"] = finding.message;
    list.push_back(std::move(item));
  }
  json["violations"] = violations;
  json["notes"] = findings.size() - violations;
  json["findings"] = std::move(list);
  write_json(out, json);
  out << '\n';
}

}  // namespace kelp
