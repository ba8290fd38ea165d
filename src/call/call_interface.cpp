/*
 * Implements the call interface over ImageBuilder. kelp_open builds an Impl whose builder writes
 * into an in-memory buffer. write_entry turns each call's key, type, encoding and value into a Row
 * for write_row. kelp_close finishes the image and hands all its bytes to the Sink, either
 * appended to the caller's vector or written and flushed to its FILE, so nothing reaches the
 * destination before then.
 */
#include "kelp/call_interface.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "csv/row.hpp"
#include "kelp/image_builder.hpp"

namespace kelp {

namespace {

std::uint64_t partition_size_of(std::int64_t page_budget) {
  // For example, a budget of 8192 gives a partition of 12288 bytes, one page more than the budget.
  // A budget of 0 raises a separate error, the one for too little space.
  if (page_budget < 0 || page_budget % static_cast<std::int64_t>(PAGE_SIZE) != 0) {
    throw std::invalid_argument("page budget " + std::to_string(page_budget) +
                                " must be a non-negative multiple of 4096");
  }
  if (page_budget == 0) throw InsufficientSizeError();
  return static_cast<std::uint64_t>(page_budget) + PAGE_SIZE;
}

// The call interface tells the key forms apart by length: 64 bytes are the
// key itself, anything else must be its 128 hexadecimal digits.
std::optional<EncryptionKey> key_of(bool is_encrypt, std::optional<std::string_view> key) {
  if (!is_encrypt) return std::nullopt;
  if (!key) throw std::invalid_argument("encryption is on but no key was given");
  if (key->size() == EncryptionKey::SIZE) {
    return EncryptionKey::from_bytes(
        {reinterpret_cast<const std::uint8_t*>(key->data()), key->size()});
  }
  if (key->size() != 2 * EncryptionKey::SIZE) {
    throw std::invalid_argument(
        "encryption key unusable: expected 64 key bytes or 128 hexadecimal digits, got " +
        std::to_string(key->size()) + " bytes");
  }
  return EncryptionKey::from_hex(*key);
}

}  // namespace

Sink::Sink(std::FILE* file, std::string name) : target_(file), name_(std::move(name)) {
  if (file == nullptr) throw std::invalid_argument("image sink: no file given");
}

Sink::Sink(std::vector<std::uint8_t>& buffer) : target_(&buffer), name_("image buffer") {}

// The pages are held back until kelp_close, which hands the whole image over.
class KELP::Impl {
 public:
  Impl(Sink fout, std::int64_t input_size, std::uint8_t version, bool is_encrypt,
       std::optional<std::string_view> key)
      : fout_(std::move(fout)),
        held_sink_(held_),
        builder_(held_sink_, {partition_size_of(input_size), static_cast<FormatVersion>(version),
                              key_of(is_encrypt, key)}) {}

  ImageBuilder& builder() { return builder_; }

  void close() {
    builder_.finish();
    // A vector target gets the bytes appended after whatever it already holds.
    if (auto* buffer = std::get_if<std::vector<std::uint8_t>*>(&fout_.target_)) {
      (*buffer)->insert((*buffer)->end(), held_.begin(), held_.end());
    } else {
      FileSink file(std::get<std::FILE*>(fout_.target_), fout_.name_);
      file.write(held_);
      file.flush();
    }
    // Swapping with an empty vector releases the held image's memory, which clear() alone would
    // keep.
    std::vector<std::uint8_t>().swap(held_);
  }

 private:
  Sink fout_;
  std::vector<std::uint8_t> held_;
  MemorySink held_sink_;
  ImageBuilder builder_;
};

KELP::KELP(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KELP::~KELP() = default;

std::uint8_t KELP::version() const {
  return static_cast<std::uint8_t>(impl_->builder().version());
}

std::unique_ptr<KELP> kelp_open(Sink result_obj, std::int64_t input_size, std::uint8_t version,
                                bool is_encrypt, std::optional<std::string_view> key) {
  return std::unique_ptr<KELP>(new KELP(
      std::make_unique<KELP::Impl>(std::move(result_obj), input_size, version, is_encrypt, key)));
}

void write_entry(KELP& builder, std::optional<std::string_view> key,
                 std::optional<std::string_view> datatype, std::optional<std::string_view> encoding,
                 std::optional<Value> value) {
  ImageBuilder& image = builder.impl_->builder();
  // An entry after kelp_close is refused before any row is built.
  if (image.finished()) throw std::logic_error("the image builder is already finished");
  Row row{key, datatype, encoding, std::nullopt};
  if (value) {
    row.value = value->is_text()
                    ? ValueView::text(value->data())
                    : ValueView::bytes({reinterpret_cast<const std::uint8_t*>(value->data().data()),
                                        value->data().size()});
  }
  try {
    write_row(image, row);
  } catch (const InputError&) {
    // An input error is announced on standard output before it propagates to the caller.
    std::fputs("\nError:\n", stdout);
    std::fflush(stdout);
    throw;
  }
}

void kelp_close(KELP& builder) {
  builder.impl_->close();
}

}  // namespace kelp
