// A row's value as it arrives: text (a CSV field, UTF-8) or bytes (a file's
// content). The two convert differently for some encodings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kelp {

class Value {
 public:
  enum class Form { text, bytes };

  static Value text(std::string_view text) { return Value(Form::text, text); }
  static Value bytes(std::span<const std::uint8_t> bytes) {
    return Value(Form::bytes, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }

  Form form() const { return form_; }
  bool is_text() const { return form_ == Form::text; }
  // The text's UTF-8 bytes or the bytes themselves; valid as long as the source is.
  std::string_view data() const { return data_; }
  std::span<const std::uint8_t> byte_span() const {
    return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()};
  }

 private:
  Value(Form form, std::string_view data) : form_(form), data_(data) {}
  Form form_;
  std::string_view data_;
};

}  // namespace kelp
