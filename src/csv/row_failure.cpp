#include "row_failure.hpp"

#include "kelp/encoding.hpp"
#include "kelp/errors.hpp"

namespace kelp {

std::string row_failure_message(const std::exception& error, RowField field) {
  std::string message = error_message(error);
  // At the encoding, an InputError is an encoding the builder does not know.
  if (field == RowField::encoding && dynamic_cast<const InputError*>(&error) != nullptr) {
    message += "; the encodings are ";
    for (int e = 0; e <= static_cast<int>(Encoding::base64); ++e) {
      message += e == 0 ? "" : ", ";
      message += encoding_name(static_cast<Encoding>(e));
    }
  }
  return message;
}

std::size_t column_of(const CsvReader& csv, RowField field) {
  const auto position = csv.position(field);
  return position ? *position + 1 : 0;
}

}  // namespace kelp
