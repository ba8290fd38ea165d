#include "row_failure.hpp"

#include <string_view>

#include "kelp/encoding.hpp"
#include "kelp/errors.hpp"

namespace kelp {

std::string failure_message(const std::exception& error) {
  constexpr std::string_view PREFIX = "Error: ";
  std::string_view text = error.what();
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.starts_with(PREFIX)) text.remove_prefix(PREFIX.size());
  return std::string(text);
}

std::string row_failure_message(const std::exception& error, RowField field) {
  std::string message = failure_message(error);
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
