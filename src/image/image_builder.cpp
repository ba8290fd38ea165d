/*
 * Writes a partition image page by page into an ImageSink as items are added, then fills the rest
 * of the partition. ImageBuilder forwards every call to Impl, which keeps the current page, the
 * byte budget left for regular pages, the next sequence number and the most recent namespace
 * index. Each add checks the builder, key and namespace count, converts the value, and then writes
 * it. Integers and single-page values each take one item; version-2 blobs become chunks across
 * pages followed by an index entry. A page goes to the sink only when the next one starts. finish
 * writes the last page, FULL empty pages for the leftover budget and an all-0xFF reserved page.
 */
#include "kelp/image_builder.hpp"

#include <stdexcept>
#include <string>

#include "crypto/entry_cipher.hpp"
#include "encodings.hpp"
#include "format/little_endian.hpp"
#include "key_check.hpp"
#include "page.hpp"
#include "text/text.hpp"
#include "value_conversion.hpp"

namespace kelp {

namespace {

constexpr std::uint64_t MAX_PARTITION_PAGES = std::uint64_t{1} << 32;  // u32 sequence numbers

// Bytes available for regular pages: all but the reserved last page.
std::uint64_t page_budget(std::uint64_t partition_size) {
  // Rejects sizes that are not whole pages, fewer than two pages (one regular plus the reserved
  // one), or more pages than u32 sequence numbers can count.
  if (partition_size % PAGE_SIZE != 0 || partition_size < 2 * PAGE_SIZE ||
      partition_size / PAGE_SIZE > MAX_PARTITION_PAGES) {
    throw std::invalid_argument("partition size " + std::to_string(partition_size) +
                                " is not a multiple of 4096 between 8192 and 2^44 bytes");
  }
  // For example, an 8192-byte partition leaves a 4096-byte budget, which is exactly one regular
  // page, and the constructor takes that page at once.
  return partition_size - PAGE_SIZE;
}

std::uint8_t version_byte(FormatVersion version) {
  const auto byte = static_cast<std::uint8_t>(version);
  // Only the two known format bytes are accepted; any other FormatVersion value throws here,
  // before any page exists.
  if (byte != VERSION1 && byte != VERSION2) {
    throw std::invalid_argument("format version byte " + std::to_string(byte) +
                                " is neither VERSION1 (0xFF) nor VERSION2 (0xFE)");
  }
  return byte;
}

// Range test on sign and magnitude. For u8 the bound is 0..255, and for i8, limit is 128, so -128
// fits and 128 does not. Values the parser flagged as beyond 64 bits never fit.
bool fits(const DecimalInteger& value, const IntegerEncoding& encoding) {
  if (value.beyond_64_bits) return false;
  const unsigned bits = encoding.width * 8;
  if (!encoding.is_signed) {
    // Every negative number is out of range; zero written as -0 is zero.
    if (value.negative && value.magnitude != 0) return false;
    // The shift by 64 is avoided for u64, whose maximum is all ones.
    const std::uint64_t max = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    return value.magnitude <= max;
  }
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // |min|; max is limit - 1
  return value.negative ? value.magnitude <= limit : value.magnitude < limit;
}

// Builds the range shown in out-of-range errors, e.g. "0..255" for u8 or "-32768..32767" for i16.
std::string range_text(const IntegerEncoding& encoding) {
  const unsigned bits = encoding.width * 8;
  if (!encoding.is_signed) {
    return "0.." + std::to_string(bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1);
  }
  const std::uint64_t limit = std::uint64_t{1} << (bits - 1);
  return "-" + std::to_string(limit) + ".." + std::to_string(limit - 1);
}

std::uint64_t twos_complement(const DecimalInteger& value) {
  // The magnitude is negated in 64 bits; for -1 this gives 0xFFFFFFFFFFFFFFFF, whose low bytes are
  // the two's complement at any width.
  return value.negative ? ~value.magnitude + 1 : value.magnitude;
}

// Chunks a blob of `size` bytes needs when its first chunk has `tailroom` bytes.
std::size_t chunks_needed(std::size_t size, std::size_t tailroom) {
  // The first chunk takes `tailroom` bytes and each later one up to MAX_CHUNK_SIZE. For example,
  // size = tailroom + MAX_CHUNK_SIZE + 1 gives 1 + 2 = 3 chunks. A zero-size blob needs one chunk.
  if (size <= tailroom) return 1;
  return 1 + (size - tailroom + MAX_CHUNK_SIZE - 1) / MAX_CHUNK_SIZE;
}

}  // namespace

class ImageBuilder::Impl {
 public:
  Impl(ImageSink& sink, const BuildOptions& options)
      : sink_(sink),
        partition_size_(options.partition_size),
        version_(version_byte(options.version)),
        budget_(page_budget(options.partition_size)) {
    // The cipher must exist before the first page is built, since each Page gets a pointer to it,
    // or null when no key is given.
    if (options.key) cipher_.emplace(*options.key, EntryCipher::Direction::encrypt);
    // The first regular page is taken from the budget at construction, so page 0 always exists.
    start_new_page();
  }

  void add_namespace(std::string_view name) {
    check_usable();
    check_key(name);
    ++namespace_idx_;  // kept even when the declaration fails
    check_namespace_count(name);
    // A declaration is a U8 entry in namespace 0 whose data byte is the namespace's number. Its
    // namespace field is 0, not the new index.
    Entry entry = prepare_entry(name, 0, ItemType::U8);
    entry[ENTRY_DATA_OFFSET] = static_cast<std::uint8_t>(namespace_idx_);
    write_one_entry_item(entry);
  }

  void add_integer(std::string_view key, Encoding encoding, const DecimalInteger& value) {
    check_item(key);
    // Only the eight integer encodings are allowed; the value is range-checked against the chosen
    // width in write_integer.
    if (!is_integer(encoding)) {
      throw std::invalid_argument("" + std::string(encoding_name(encoding)) +
                                  " is not an integer encoding (key " + quoted(key) + ")");
    }
    write_integer(key, encoding, value);
  }

  void add_varlen(std::string_view key, Encoding encoding, std::span<const std::uint8_t> bytes) {
    check_item(key);
    write_varlen(key, encoding, bytes);
  }

  void add(std::string_view key, Encoding encoding, const ValueView& value) {
    check_item(key);
    // Every encoding named, so that a new one cannot pass unnoticed.
    switch (encoding) {
      case Encoding::u8:
      case Encoding::i8:
      case Encoding::u16:
      case Encoding::i16:
      case Encoding::u32:
      case Encoding::i32:
      case Encoding::u64:
      case Encoding::i64:
        // Integer encodings take the value as decimal text; parse_decimal reports malformed text
        // for this key.
        write_integer(key, encoding, parse_decimal(key, value));
        return;
      case Encoding::binary:
        // Binary values are stored as the raw bytes of the view, without conversion or a copy into
        // value_buf_.
        write_varlen(
            key, encoding,
            {reinterpret_cast<const std::uint8_t*>(value.data().data()), value.data().size()});
        return;
      case Encoding::string:
        // String, hex2bin and base64 convert into the reused value_buf_ and leave the switch to
        // share the write below.
        encode_string(key, value, value_buf_);
        break;
      case Encoding::hex2bin:
        decode_hex2bin(key, value, value_buf_);
        break;
      case Encoding::base64:
        decode_base64(key, value, value_buf_);
        break;
    }
    write_varlen(key, encoding, value_buf_);
  }

  void finish() {
    check_usable();
    // Marked finished before any write, so a sink failure during finish still leaves the builder
    // unusable.
    finished_ = true;
    // A page that is not ACTIVE keeps its state; an ACTIVE one is closed as FULL before it is
    // written.
    if (current_->state() == ACTIVE) current_->set_state(FULL);
    sink_.write(current_->get_data());
    current_.reset();
    write_empty_pages();
    // The reserved last page is all 0xFF and was never counted in the budget.
    const std::vector<std::uint8_t> reserved(PAGE_SIZE, 0xFF);
    sink_.write(reserved);
    sink_.flush();
  }

  bool finished() const { return finished_; }
  std::uint64_t partition_size() const { return partition_size_; }
  FormatVersion version() const { return static_cast<FormatVersion>(version_); }
  // One byte per regular page started so far, holding that page's entry count after its latest
  // write.
  const std::vector<std::uint8_t>& page_fill() const { return page_fill_; }

 private:
  void check_usable() const {
    if (finished_) throw std::logic_error("the image builder is already finished");
  }

  void check_namespace_count(std::string_view key) const {
    // MAX_NAMESPACES is the highest usable index. Because add_namespace raises the index before
    // this check, one failed declaration makes every later declaration and item throw as well.
    if (namespace_idx_ > MAX_NAMESPACES) {
      throw std::out_of_range("key " + quoted(key) + " comes after namespace number " +
                              std::to_string(namespace_idx_) + "; at most 255 namespaces exist");
    }
  }

  void check_item(std::string_view key) const {
    // Every item path runs the same three checks, and all of them run before anything is written.
    check_usable();
    check_key(key);
    check_namespace_count(key);
  }

  // Leaves the current page, which turns FULL, and starts the next one. With
  // no page left the current page stays current and nothing is written.
  void start_new_page() {
    // The page is marked FULL before the budget test. If the test throws, the page stays current
    // in its FULL state, and finish still writes it.
    if (current_ && current_->state() == ACTIVE) current_->set_state(FULL);
    if (budget_ == 0) throw InsufficientSizeError();
    // A page reaches the sink only when its successor starts, so the current page is always
    // unwritten.
    if (current_) emit(current_->get_data());
    budget_ -= PAGE_SIZE;
    // Sequence numbers run 0, 1, 2, … in page order. Each new page gets a page_fill_ slot that
    // starts at 0.
    current_.emplace(next_page_num_++, version_, cipher_ ? &*cipher_ : nullptr);
    page_fill_.push_back(0);
  }

  // A sink that failed has lost part of the image: the builder is spent.
  void emit(std::span<const std::uint8_t> bytes) {
    // Any sink exception marks the builder finished and is rethrown, so later calls fail with
    // logic_error instead of writing after a gap.
    try {
      sink_.write(bytes);
    } catch (...) {
      finished_ = true;
      throw;
    }
  }

  // An item goes on the current page when it fits there and on a new page
  // otherwise: it is never split.
  void write_one_entry_item(Entry& entry) {
    if (!current_->fits_one_entry_item()) start_new_page();
    current_->write_item_entry(entry);
    // The page's entry count is cast to one byte to fit page_fill_.
    page_fill_.back() = static_cast<std::uint8_t>(current_->entry_num());
  }

  void write_single_page_item(Entry& entry, std::span<const std::uint8_t> value) {
    // Single-page values move to a new page when their whole data does not fit the current page.
    if (!current_->fits_single_page_item(value.size())) start_new_page();
    current_->write_single_page_entry(entry, value);
    page_fill_.back() = static_cast<std::uint8_t>(current_->entry_num());
  }

  void write_integer(std::string_view key, Encoding encoding, const DecimalInteger& value) {
    const IntegerEncoding type = integer_encoding(encoding);
    if (!fits(value, type)) {
      throw std::out_of_range("value " + quoted(value.text) + " of key " + quoted(key) +
                              " is out of range for " + std::string(encoding_name(encoding)) +
                              " (" + range_text(type) + ")");
    }
    Entry entry = prepare_entry(key, static_cast<std::uint8_t>(namespace_idx_), type.type);
    // All eight data bytes are written in little-endian order, and then the bytes past the
    // encoding's width are reset to 0xFF. For u8 5 the data reads 05 FF FF FF FF FF FF FF.
    put_u64(entry, ENTRY_DATA_OFFSET, twos_complement(value));
    std::fill(entry.begin() + ENTRY_DATA_OFFSET + type.width, entry.end(), 0xFF);
    write_one_entry_item(entry);
  }

  void write_varlen(std::string_view key, Encoding encoding, std::span<const std::uint8_t> bytes) {
    // Version 1 stores every variable-length value on one page. Version 2 keeps strings on one
    // page and chunks the binary encodings.
    const bool single_page = version_ == VERSION1 || encoding == Encoding::string;
    // Too-large single-page values are refused before any entry is prepared, so the image is
    // unchanged by the failed row.
    if (bytes.size() > MAX_OLD_BLOB_SIZE && single_page) {
      throw InputError(" Input File: Size (" + std::to_string(bytes.size()) +
                           ") exceeds max allowed length `" + std::to_string(MAX_OLD_BLOB_SIZE) +
                           "` bytes for key `" + excerpt(key) + "`.",
                       {.key = std::string(key)});
    }
    Entry entry =
        prepare_entry(key, static_cast<std::uint8_t>(namespace_idx_), varlen_type(encoding));
    if (single_page) {
      write_single_page_item(entry, bytes);
    } else {
      write_varlen_binary_data(key, entry, bytes);
    }
  }

  // A version-2 blob: chunks that each take the rest of their page, then the
  // index entry, all under the same namespace and key.
  void write_varlen_binary_data(std::string_view key, Entry& entry,
                                std::span<const std::uint8_t> value) {
    // A page with no free entry cannot take even one chunk, so the first chunk is planned against
    // a fresh page's MAX_CHUNK_SIZE.
    const bool starts_fresh = current_->free_entries() == 0;
    const std::size_t first_tailroom = starts_fresh ? MAX_CHUNK_SIZE : current_->tailroom();
    const std::size_t chunks = chunks_needed(value.size(), first_tailroom);
    // The chunk count is checked before the first chunk is written, so a blob that is too large
    // leaves the image as it was.
    if (chunks > MAX_CHUNKS) {
      throw InputError(" Input File: Size (" + std::to_string(value.size()) + ") of key `" +
                           excerpt(key) + "` needs " + std::to_string(chunks) +
                           " chunks; a blob may have at most " + std::to_string(MAX_CHUNKS) + ".",
                       {.key = std::string(key)});
    }
    // The full page is left only after the size check has passed.
    if (starts_fresh) start_new_page();
    std::size_t chunk_count = 0;
    std::size_t offset = 0;
    for (;;) {
      const std::size_t tailroom = current_->tailroom();
      // Each chunk fills the rest of its page, or takes what remains of the value if that is less;
      // a zero-size value still writes one empty chunk.
      const std::size_t chunk_size = std::min(tailroom, value.size() - offset);
      current_->write_chunk(entry, value.subspan(offset, chunk_size), chunk_count++);
      page_fill_.back() = static_cast<std::uint8_t>(current_->entry_num());
      offset += chunk_size;
      const bool done = offset == value.size();
      // A new page follows every chunk but the last. After the last chunk, a new page starts only
      // if too little room is left for the one-entry index.
      if (!done || tailroom - chunk_size < SINGLE_ENTRY_SIZE) start_new_page();
      if (done) break;
    }
    // The chunks' entry is reused for the index entry: its data area is cleared to 0xFF, and then
    // the index fields are set, with chunks numbered from 0.
    std::fill(entry.begin() + ENTRY_DATA_OFFSET, entry.end(), 0xFF);
    entry[ENTRY_TYPE_OFFSET] = static_cast<std::uint8_t>(ItemType::BLOB_IDX);
    entry[ENTRY_CHUNK_INDEX_OFFSET] = CHUNK_ANY;
    put_u32(entry, BLOB_IDX_SIZE_OFFSET, static_cast<std::uint32_t>(value.size()));
    entry[BLOB_IDX_CHUNK_COUNT_OFFSET] = static_cast<std::uint8_t>(chunk_count);
    entry[BLOB_IDX_CHUNK_START_OFFSET] = 0;
    current_->write_item_entry(entry);
    page_fill_.back() = static_cast<std::uint8_t>(current_->entry_num());
  }

  // The pages that fill the partition after the last item: FULL, no entries.
  // Written in runs of pages, so a large partition costs few sink calls.
  void write_empty_pages() {
    constexpr std::size_t RUN = 64;
    std::vector<std::uint8_t> run;
    while (budget_ > 0) {
      // The budget is always a whole number of pages, so each run takes up to 64 pages and the
      // loop ends at zero.
      const std::size_t pages =
          static_cast<std::size_t>(std::min<std::uint64_t>(RUN, budget_ / PAGE_SIZE));
      // Each empty page is 0xFF throughout except its header, which carries the next sequence
      // number and the FULL state.
      run.assign(pages * PAGE_SIZE, 0xFF);
      for (std::size_t i = 0; i < pages; ++i) {
        auto header = Page::make_header(next_page_num_++, version_);
        put_u32(header, HEADER_STATE_OFFSET, FULL);
        std::copy(header.begin(), header.end(), run.begin() + static_cast<long>(i * PAGE_SIZE));
      }
      budget_ -= pages * PAGE_SIZE;
      sink_.write(run);
    }
  }

  ImageSink& sink_;
  std::uint64_t partition_size_;
  std::uint8_t version_;
  // Empty when no key was given; pages then write their entries unencrypted.
  std::optional<EntryCipher> cipher_;
  std::uint64_t budget_;             // bytes still available for regular pages
  std::uint32_t next_page_num_ = 0;  // sequence number of the next regular page
  // The page being filled; it is empty only after finish.
  std::optional<Page> current_;
  unsigned namespace_idx_ = 0;  // most recently declared namespace
  bool finished_ = false;
  // Indexed by sequence number.
  std::vector<std::uint8_t> page_fill_;
  std::vector<std::uint8_t> value_buf_;  // converted values, reused row after row
};

ImageBuilder::ImageBuilder(ImageSink& sink, const BuildOptions& options)
    : impl_(std::make_unique<Impl>(sink, options)) {}
ImageBuilder::~ImageBuilder() = default;
ImageBuilder::ImageBuilder(ImageBuilder&&) noexcept = default;
ImageBuilder& ImageBuilder::operator=(ImageBuilder&&) noexcept = default;

void ImageBuilder::add_namespace(std::string_view name) {
  impl_->add_namespace(name);
}

void ImageBuilder::add_integer_value(std::string_view key, Encoding encoding, bool negative,
                                     std::uint64_t magnitude) {
  // The text only appears in range errors; a magnitude above 64 bits cannot arrive here, so
  // beyond_64_bits is false.
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude);
  impl_->add_integer(key, encoding, DecimalInteger{negative, magnitude, false, text});
}

void ImageBuilder::add_string(std::string_view key, std::string_view text) {
  // Strings go through the generic path so they receive the same encode_string conversion as text
  // rows.
  add(key, Encoding::string, ValueView::text(text));
}

void ImageBuilder::add_binary(std::string_view key, std::span<const std::uint8_t> bytes) {
  // Raw bytes skip conversion and go straight to the variable-length writer.
  impl_->add_varlen(key, Encoding::binary, bytes);
}

void ImageBuilder::add(std::string_view key, Encoding encoding, const ValueView& value) {
  impl_->add(key, encoding, value);
}

void ImageBuilder::finish() {
  impl_->finish();
}

bool ImageBuilder::finished() const {
  return impl_->finished();
}

std::uint64_t ImageBuilder::partition_size() const {
  return impl_->partition_size();
}

FormatVersion ImageBuilder::version() const {
  return impl_->version();
}

const std::vector<std::uint8_t>& ImageBuilder::page_fill() const {
  return impl_->page_fill();
}

}  // namespace kelp
