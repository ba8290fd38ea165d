/*
 * Builds the image one page at a time. The constructor checks the byte budget and the version,
 * makes the cipher when encryption is on, and opens the first page. write_namespace and
 * write_entry check the key, convert the value and write to the current page, moving once to a new
 * page on PageFullError. finish uses up the budget with pages, adds one reserved page outside it
 * and writes every page to the sink; after finish any further call throws logic_error.
 */
#include "kelp/builder.hpp"

#include <stdexcept>
#include <string>

#include "encodings.hpp"
#include "kelp/errors.hpp"
#include "kelp/key_length.hpp"
#include "value_conversion.hpp"

namespace kelp {

namespace {

constexpr std::int64_t PAGE_BYTES = static_cast<std::int64_t>(PAGE_SIZE);

void check_budget(std::int64_t input_size) {
  if (input_size < 0 || input_size % PAGE_BYTES != 0) {
    throw std::invalid_argument("Error: page budget " + std::to_string(input_size) +
                                " must be a non-negative multiple of 4096");
  }
}

void check_version(std::uint8_t version) {
  // Only these two version bytes are taken; any other byte throws.
  if (version != Page::VERSION1 && version != Page::VERSION2) {
    throw std::invalid_argument("Error: format version byte " + std::to_string(version) +
                                " is neither VERSION1 (0xFF) nor VERSION2 (0xFE)");
  }
}

EntryCipher make_cipher(std::optional<std::string_view> key_input) {
  if (!key_input) throw std::invalid_argument("Error: encryption is on but no key was given");
  return encryption_cipher(*key_input);
}

}  // namespace

void check_key_length(std::string_view key) {
  if (key.size() > Page::MAX_KEY_LENGTH) {
    throw InputError("Length of key `" + std::string(key) + "` should be <= 15 characters.");
  }
  // A zero byte would end the stored key early, so it is refused and shown as \0 in the message.
  if (const auto zero = key.find('\0'); zero != std::string_view::npos) {
    std::string shown;
    for (const char c : key) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw InputError("Key `" + shown + "` holds a zero byte at byte " + std::to_string(zero) +
                     "; a stored key ends at its first zero byte.");
  }
}

KELP::KELP(Sink fout, std::int64_t input_size, std::uint8_t version, bool encrypt,
           std::optional<std::string_view> key_input)
    : size(input_size), encrypt(encrypt), version(version), fout(std::move(fout)) {
  check_budget(input_size);
  check_version(version);
  if (encrypt) encr_key.emplace(make_cipher(key_input));
  create_new_page();
}

Page& KELP::create_new_page(bool is_rsrv_page) {
  // The old page is marked FULL before the budget check, so it stays FULL even when no new page
  // follows.
  if (cur_page != nullptr && cur_page->state() == Page::ACTIVE) cur_page->set_state(Page::FULL);
  // A budget of 3 pages: the constructor's page leaves 2, finish adds 2 more, and the next call
  // throws here. The reserved page then makes 4 pages. A budget of 0 throws already in the
  // constructor.
  if (size && *size == 0) throw InsufficientSizeError(INSUFFICIENT_SIZE_MESSAGE);
  if (!is_rsrv_page && size) *size -= PAGE_BYTES;
  ++page_num;
  cur_page = &pages.emplace_back(static_cast<std::uint32_t>(page_num), version, is_rsrv_page);
  return *cur_page;
}

void KELP::check_open() const {
  if (finished_) throw std::logic_error("Error: the image builder is already finished");
}

template <typename Write>
void KELP::write_with_retry(Write&& write) {
  try {
    // There is one retry only. A write that fails on a fresh page, or a new page beyond the
    // budget, throws to the caller.
    write(*cur_page);
  } catch (const PageFullError&) {
    create_new_page();
    write(*cur_page);
  }
}

void KELP::write_namespace(std::string_view key) {
  check_open();
  check_key_length(key);
  ++namespace_idx;  // kept even when the declaration fails
  // namespace_idx stays raised after this throw, so every later write_entry fails too.
  if (namespace_idx > 0xFF) {
    throw std::out_of_range("Error: namespace `" + std::string(key) + "` would be number " +
                            std::to_string(namespace_idx) + "; at most 255 namespaces exist");
  }
  const DecimalInteger index{false, namespace_idx, false, {}};
  // The declaration is stored as a u8 entry in namespace 0, holding the new number.
  write_with_retry([&](Page& page) { page.write_primitive_data(key, index, "u8", 0, *this); });
}

std::span<const std::uint8_t> KELP::convert_varlen(std::string_view key, const Value& value,
                                                   std::string_view encoding) {
  // Binary values are written from the value's own bytes. The other encodings decode into
  // value_buf_, which is reused, so the span holds only until the next conversion.
  if (encoding == "binary") return value.byte_span();
  if (encoding == "string") {
    encode_string(key, value, value_buf_);
  } else if (encoding == "hex2bin") {
    decode_hex2bin(key, value, value_buf_);
  } else {
    decode_base64(key, value, value_buf_);
  }
  return value_buf_;
}

void KELP::write_entry(std::string_view key, const Value& value, std::string_view encoding) {
  check_open();
  check_key_length(key);
  // The encoding name is lowercased, so its case does not matter in the checks below.
  const std::string name = to_lower_ascii(encoding);
  if (namespace_idx > 0xFF) {
    throw std::out_of_range("Error: key `" + std::string(key) + "` follows namespace number " +
                            std::to_string(namespace_idx) + "; at most 255 namespaces exist");
  }
  if (is_varlen_encoding(name)) {
    const auto bytes = convert_varlen(key, value, name);
    write_with_retry(
        [&](Page& page) { page.write_varlen_data(key, bytes, name, namespace_idx, *this); });
  } else if (find_primitive_encoding(name)) {
    const DecimalInteger number = parse_decimal(key, value);
    write_with_retry(
        [&](Page& page) { page.write_primitive_data(key, number, name, namespace_idx, *this); });
  } else {
    throw InputError(name + ": Unsupported encoding");
  }
}

std::vector<std::uint8_t> KELP::get_binary_data() const {
  std::vector<std::uint8_t> image;
  image.reserve(pages.size() * PAGE_SIZE);
  for (const Page& page : pages)
    image.insert(image.end(), page.page_buf.begin(), page.page_buf.end());
  return image;
}

void KELP::finish() {
  check_open();
  // The flag is set first, so the builder stays closed even if the rest of finish throws.
  finished_ = true;
  try {
    // Pages are added until create_new_page throws, which happens once the budget reaches zero.
    for (;;) create_new_page();
  } catch (const InsufficientSizeError&) {
  }
  // Without a budget, the reserved page is neither checked nor counted.
  size.reset();
  create_new_page(true);
  // Page by page rather than through get_binary_data(): the image is never copied whole.
  fout.reserve(pages.size() * PAGE_SIZE);
  for (const Page& page : pages) fout.write(page.get_data());
  fout.flush();
}

}  // namespace kelp
