// Builder throughput, into memory and into a file, against the
// bytes-and-CRCs cost that no builder can avoid; then the peak memory of
// building a 64 MiB partition through the library and the call interface.
//
//   builder_bench [rounds [workload-name-part]]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv/row.hpp"
#include "format/crc32.hpp"
#include "kelp/kelp.hpp"
#include "measure.hpp"
#include "null_sink.hpp"

namespace kelp::bench {
namespace {

// One row of a workload. A namespace row uses only `key`; a data row carries its value either as
// text or as raw bytes.
struct Row {
  std::string key;
  bool is_namespace = false;
  std::string encoding;
  std::string text;  // the value as text, unless `as_bytes`
  std::vector<std::uint8_t> bytes;
  bool as_bytes = false;
  // Read only by BytesAndCrcs, which copies this many value bytes per row.
  std::size_t stored_size = 0;  // value bytes the image stores (0 for integers)
};

struct Workload {
  std::string name;
  FormatVersion version = FormatVersion::v2;
  std::vector<Row> rows;
  // Both this and `entries` are filled in by calibrate before any timed run.
  std::uint64_t partition_size = 0;  // exactly the pages the rows need, and the reserved one
  std::size_t entries = 0;           // entries the rows fill
};

// Hands the rows to the builder in order. The result of parse_encoding is dereferenced directly,
// so every data row has to carry an encoding name it accepts.
void write_rows(ImageBuilder& builder, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    if (row.is_namespace) {
      builder.add_namespace(row.key);
    } else {
      builder.add(row.key, *parse_encoding(row.encoding),
                  row.as_bytes ? ValueView::bytes(row.bytes) : ValueView::text(row.text));
    }
  }
}

Row data_row(std::string key, std::string encoding, std::string text, std::size_t stored_size) {
  Row row;
  row.key = std::move(key);
  row.encoding = std::move(encoding);
  row.text = std::move(text);
  row.stored_size = stored_size;
  return row;
}

// A binary row stores exactly its bytes, so stored_size is their count.
Row bytes_row(std::string key, std::vector<std::uint8_t> bytes) {
  Row row;
  row.key = std::move(key);
  row.encoding = "binary";
  row.stored_size = bytes.size();
  row.bytes = std::move(bytes);
  row.as_bytes = true;
  return row;
}

Row namespace_row(std::string name) {
  Row row;
  row.key = std::move(name);
  row.is_namespace = true;
  return row;
}

// Integers of every width and sign, a namespace every 1000 rows.
std::vector<Row> primitive_rows(std::size_t count) {
  // Indexed by i % 8, in the same order as the cases of the switch below.
  static constexpr const char* ENCODINGS[] = {"u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64"};
  std::vector<Row> rows;
  for (std::size_t i = 0; i < count; ++i) {
    // A namespace before rows 0, 1000, 2000, and so on: 100 namespaces for 100,000 rows.
    if (i % 1000 == 0) rows.push_back(namespace_row(numbered("ns", i / 1000)));
    // The multiplication wraps modulo 2^64 and spreads the values over the whole range.
    const std::uint64_t x = i * 0x9E3779B97F4A7C15ull;
    std::string value;
    // Each case keeps its value inside its encoding: case 1 gives -128..127, case 3 gives
    // -32768..32767, and case 7 halves x first so that the negation fits in int64.
    switch (i % 8) {
      case 0:
        value = std::to_string(x % 256);
        break;
      case 1:
        value = std::to_string(static_cast<int>(x % 256) - 128);
        break;
      case 2:
        value = std::to_string(x % 65536);
        break;
      case 3:
        value = std::to_string(static_cast<int>(x % 65536) - 32768);
        break;
      case 4:
        value = std::to_string(x % 4294967296ull);
        break;
      case 5:
        value = std::to_string(-static_cast<std::int64_t>(x % 2147483648ull));
        break;
      case 6:
        value = std::to_string(x);
        break;
      default:
        value = std::to_string(-static_cast<std::int64_t>(x >> 1));
        break;
    }
    rows.push_back(data_row(numbered("key", i), ENCODINGS[i % 8], value, 0));
  }
  return rows;
}

// Two lower-case digits per byte, so 0xA5 becomes "a5".
std::string to_hex_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += DIGITS[b >> 4];
    text += DIGITS[b & 15];
  }
  return text;
}

// About 2 KiB each: strings as text, blobs as bytes, hexadecimal and Base64 text.
std::vector<Row> two_kib_rows(std::size_t count) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string key = numbered("v", i);
    // Lengths run from 1985 to 2048 bytes as i % 64 varies.
    const auto bytes = pattern(2048 - i % 64, static_cast<std::uint32_t>(i));
    switch (i % 4) {
      case 0: {
        // Between 1900 and 1983 letters; the stored size counts one byte more for the terminating
        // zero.
        std::string text(1900 + i % 84, 'a' + static_cast<char>(i % 26));
        const std::size_t stored = text.size() + 1;
        rows.push_back(data_row(key, "string", std::move(text), stored));
        break;
      }
      case 1:
        rows.push_back(bytes_row(key, bytes));
        break;
      case 2:
        // Hex and Base64 rows store their decoded bytes, so stored_size is the byte count and not
        // the length of the text.
        rows.push_back(data_row(key, "hex2bin", to_hex_text(bytes), bytes.size()));
        break;
      default:
        rows.push_back(data_row(key, "base64", to_base64_text(bytes), bytes.size()));
        break;
    }
  }
  return rows;
}

// Version-2 blobs of `total` bytes, in pieces of at most ~1 MB (a blob has at
// most 255 chunks of 4000 bytes).
std::vector<Row> blob_rows(std::size_t total, std::size_t pieces) {
  std::vector<Row> rows;
  std::size_t left = total;
  for (std::size_t i = 0; i < pieces; ++i) {
    // The last piece takes the remainder: 16 MiB in 17 pieces gives 16 pieces of 986,895 bytes and
    // a last one of 986,896.
    const std::size_t size = i + 1 == pieces ? left : total / pieces;
    left -= size;
    rows.push_back(bytes_row(numbered("blob", i), pattern(size, static_cast<std::uint32_t>(i))));
  }
  return rows;
}

// Finds the pages and entries the rows fill, so that timed runs finish without
// adding empty pages.
void calibrate(Workload& w) {
  // A NullSink and a 1 TiB partition let every row fit while nothing is kept. page_fill() then has
  // one element per page used, and one page is added for the reserved page.
  NullSink sink;
  ImageBuilder builder(sink, {std::uint64_t{1} << 40, w.version, std::nullopt});
  write_rows(builder, w.rows);
  w.partition_size = (builder.page_fill().size() + 1) * PAGE_SIZE;
  w.entries = 0;
  for (const std::uint8_t fill : builder.page_fill()) w.entries += fill;
}

// Throws unless the image comes out exactly partition_size bytes long.
void build_in_memory(const Workload& w) {
  std::vector<std::uint8_t> image;
  MemorySink sink(image);
  ImageBuilder builder(sink, {w.partition_size, w.version, std::nullopt});
  write_rows(builder, w.rows);
  builder.finish();
  if (image.size() != w.partition_size) {
    throw std::runtime_error(w.name + ": image of unexpected length");
  }
  keep(image.data());
}

// If building throws, the file is closed before the exception goes on; a failed close is reported
// as well.
void build_into_file(const Workload& w, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  try {
    FileSink sink(file, path);
    ImageBuilder builder(sink, {w.partition_size, w.version, std::nullopt});
    write_rows(builder, w.rows);
    builder.finish();
  } catch (...) {
    std::fclose(file);
    throw;
  }
  if (std::fclose(file) != 0) throw std::runtime_error("cannot close " + path);
}

// The least an item costs: its header entry and value bytes each CRC'd once
// (zlib crc32) and copied once into freshly allocated page-sized buffers, as
// the pages of any image held in memory must be.
class BytesAndCrcs {
 public:
  explicit BytesAndCrcs(const Workload& w) : w_(w) { header_.fill(0xA5); }

  void run() {
    std::vector<std::unique_ptr<std::uint8_t[]>> pages;
    pages.reserve(static_cast<std::size_t>(w_.partition_size / PAGE_SIZE));
    // Starting at a full page makes the first put allocate a page.
    std::size_t used = PAGE_SIZE;
    uLong crc = 0;
    for (const Row& row : w_.rows) {
      crc ^= put(header_.data(), header_.size(), pages, used);
      // Integer rows store no value bytes, so they cost only their header entry.
      if (row.stored_size == 0) continue;
      const auto* value =
          row.as_bytes ? row.bytes.data() : reinterpret_cast<const std::uint8_t*>(row.text.data());
      const std::size_t available = row.as_bytes ? row.bytes.size() : row.text.size();
      // For a string, stored_size is one more than the text, so the text length is copied. For hex
      // or Base64 text, longer than the bytes it decodes to, stored_size bytes are copied, so the
      // count matches what the image stores.
      crc ^= put(value, std::min(row.stored_size, available), pages, used);
    }
    // XOR-ing the CRCs together gives the loop a result that depends on every row.
    keep(crc);
    keep(pages.data());
  }

 private:
  // CRCs the whole span once, then copies it page by page. With 10 bytes left in a page, a 32-byte
  // header goes 10 bytes into that page and 22 into a newly allocated one.
  static uLong put(const std::uint8_t* bytes, std::size_t size,
                   std::vector<std::unique_ptr<std::uint8_t[]>>& pages, std::size_t& used) {
    const uLong crc = ::crc32(0xFFFFFFFFUL, bytes, static_cast<uInt>(size));
    while (size > 0) {
      if (used == PAGE_SIZE) {
        pages.emplace_back(new std::uint8_t[PAGE_SIZE]);
        used = 0;
      }
      const std::size_t piece = std::min(size, PAGE_SIZE - used);
      std::memcpy(pages.back().get() + used, bytes, piece);
      used += piece;
      bytes += piece;
      size -= piece;
    }
    return crc;
  }

  const Workload& w_;
  // Filled with 0xA5 in the constructor, so every row CRCs and copies the same 32 bytes.
  std::array<std::uint8_t, 32> header_{};
};

// Only workloads whose name contains `only` run; an empty string matches every name.
void run_throughput(int rounds, const std::string& dir, const std::string& only) {
  const std::vector<std::pair<std::string, std::function<std::vector<Row>()>>> workloads{
      {"100,000 integers (+100 namespaces)", [] { return primitive_rows(100000); }},
      {"1,000 strings/blobs of ~2 KiB", [] { return two_kib_rows(1000); }},
      {"one 1,000,000-byte v2 blob", [] { return blob_rows(1000000, 1); }},
      {"16 MiB in 17 v2 blobs", [] { return blob_rows(16u << 20, 17); }},
  };

  std::printf("== builder throughput, median of %d rounds\n", rounds);
  print_table_header("the entries written, 32 bytes each");
  const std::string path = dir + "/throughput.bin";
  for (const auto& [name, make_rows] : workloads) {
    if (name.find(only) == std::string::npos) continue;
    Workload w{name, FormatVersion::v2, make_rows()};
    calibrate(w);
    BytesAndCrcs baseline(w);
    // Throughput is counted as the entries the image holds times the size of one entry.
    const double bytes = static_cast<double>(w.entries) * SINGLE_ENTRY_SIZE;
    const double items = static_cast<double>(w.rows.size());
    // Both targets are timed against the same bytes-and-CRCs baseline of the workload.
    print_row(w.name + " -> memory", items, bytes,
              time_against(
                  rounds, [&] { build_in_memory(w); }, [&] { baseline.run(); }));
    print_row(w.name + " -> file", items, bytes,
              time_against(
                  rounds, [&] { build_into_file(w, path); }, [&] { baseline.run(); }));
  }
  std::remove(path.c_str());
}

constexpr std::uint64_t PARTITION_SIZE = std::uint64_t{64} << 20;

// Fills every regular page: ~1 MB blobs while they fit, then integers until
// the partition is used up.
void fill_partition(ImageBuilder& builder) {
  builder.add_namespace("data");
  const auto blob = pattern(1000000, 7);
  // Adds ~1 MB blobs only while more than 260 pages beyond those already used are left in the 64
  // MiB, keeping headroom for the next blob.
  for (std::size_t i = 0; (builder.page_fill().size() + 260) * PAGE_SIZE < PARTITION_SIZE; ++i) {
    builder.add_binary(numbered("blob", i), blob);
  }
  try {
    // Integers are added until the builder throws InsufficientSizeError; that exception is the
    // expected end and is swallowed.
    for (std::size_t i = 0;; ++i) builder.add_integer(numbered("n", i), Encoding::u32, 7);
  } catch (const InsufficientSizeError&) {
  }
}

void build_partition_to_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  FileSink sink(file, path);
  ImageBuilder builder(sink, {PARTITION_SIZE, FormatVersion::v2, std::nullopt});
  fill_partition(builder);
  builder.finish();
  std::fclose(file);
  // The finished file has to be exactly 64 MiB, which shows the builder padded the partition out
  // to its full size.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) != PARTITION_SIZE) {
    throw std::runtime_error("the 64 MiB image has the wrong length");
  }
}

// The call interface holds the image until kelp_close, then appends it to
// the caller's buffer.
void build_partition_through_call_interface() {
  std::vector<std::uint8_t> image;
  // Opens with one page less than 64 MiB, yet the finished image has to be exactly 64 MiB.
  auto builder = kelp_open(image, static_cast<std::int64_t>(PARTITION_SIZE - PAGE_SIZE), VERSION2);
  write_entry(*builder, "data", "namespace", std::nullopt, std::nullopt);
  const auto blob = pattern(1000000, 7);
  // Sixty blobs of 1,000,000 bytes each.
  for (std::size_t i = 0; i < 60; ++i) {
    write_entry(*builder, numbered("blob", i), "data", "binary", Value::bytes(blob));
  }
  kelp_close(*builder);
  if (image.size() != PARTITION_SIZE)
    throw std::runtime_error("the 64 MiB image has the wrong length");
  keep(image.data());
}

// Each build runs in its own child process, so one build's peak cannot raise the other's; the idle
// child gives the floor to read them against.
void run_peak_memory(const std::string& dir) {
  const std::string path = dir + "/partition.bin";
  const long idle = child_peak_rss_kib([] {});
  const long to_file = child_peak_rss_kib([&] { build_partition_to_file(path); });
  const long in_memory = child_peak_rss_kib(build_partition_through_call_interface);
  std::remove(path.c_str());
  const double partition_kib = static_cast<double>(PARTITION_SIZE) / 1024;
  std::printf("== peak memory, 64 MiB partition full of data (child process, ru_maxrss)\n");
  std::printf("%-44s %10ld KiB\n", "child that only exits", idle);
  // The ratio divides the child's peak in KiB by the partition's 65,536 KiB.
  std::printf("%-44s %10ld KiB  ratio to partition %.3f (pages stream to the file)\n",
              "ImageBuilder to a file", to_file, to_file / partition_kib);
  std::printf("%-44s %10ld KiB  ratio to partition %.3f (held pages + caller's buffer)\n",
              "call interface into memory", in_memory, in_memory / partition_kib);
  std::fflush(stdout);
}

}  // namespace
}  // namespace kelp::bench

int main(int argc, char** argv) {
  // Rounds default to 9 and are at least 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  char dir_template[] = "/tmp/kelp_bench.XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  int status = 0;
  try {
    // Before anything large is allocated, so the child starts small.
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty()) kelp::bench::run_peak_memory(dir);
    kelp::bench::run_throughput(rounds, dir, only);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "builder_bench: %s\n", error.what());
    status = 1;
  }
  ::rmdir(dir);
  return status;
}
