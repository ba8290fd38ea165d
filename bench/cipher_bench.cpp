// Entry encryption where a user meets it, then the entry cipher on its own.
//
// First `encrypt`, `decrypt`, `verify --key` and the library's keyed read of
// a 16 MiB partition against `generate` on the same CSV file, run alternately
// in the same process (target: each within 1.15 times generate); plain
// `verify` for scale. Then the entry cipher over the entries of 16 MiB of
// pages against AES-256-ECB over the same bytes, and images built into
// memory encrypted against not encrypted. Exits 1 when a target is missed.
//
//   cipher_bench [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/tool/tool_command_line.hpp"
#include "crypto/entry_cipher.hpp"
#include "crypto/xts_reference.hpp"
#include "kelp/kelp.hpp"
#include "measure.hpp"
#include "null_sink.hpp"

namespace kelp::bench {
namespace {

constexpr std::size_t SIXTEEN_MIB = std::size_t{16} << 20;

// Fixed key bytes (i * 37 + 11, truncated to a byte) give every run the same key.
EncryptionKey bench_key() {
  std::vector<std::uint8_t> key(EncryptionKey::SIZE);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return EncryptionKey::from_bytes(key);
}

// ---- The commands on one CSV file ----

namespace fs = std::filesystem;

// The hex form of SIXTEEN_MIB, passed on the command line; the two have to agree.
constexpr const char* PARTITION_ARG = "0x1000000";  // 16 MiB
// Rows fill about 90% of the partition, so that no workload overflows it.
constexpr std::size_t ENTRY_BUDGET = (SIXTEEN_MIB / PAGE_SIZE - 1) * 126 * 9 / 10;
// Each encrypted command passes when it takes at most this multiple of generate on the same CSV.
constexpr double TARGET_RATIO = 1.15;

// A workload is a display name plus the whole CSV text, kept in memory and written to a file
// before each use.
struct Workload {
  const char* name;
  std::string csv;
};

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += DIGITS[b >> 4];
    text += DIGITS[b & 15];
  }
  return text;
}

// Factory data: per device section integers, two strings, a calibration
// table and a certificate-sized blob.
Workload mixed_rows() {
  // Adds whole sections until the running count reaches ENTRY_BUDGET, a tenth below the entries
  // the 16 MiB holds. A namespace row opens every 100 sections.
  Workload w{"mixed rows", "key,type,encoding,value\n"};
  std::size_t entries = 0;
  for (std::size_t section = 0; entries < ENTRY_BUDGET; ++section) {
    if (section % 100 == 0) {
      w.csv.append(numbered("dev", section / 100)).append(",namespace,,\n");
      entries += 1;
    }
    const std::string id = std::to_string(section);
    // Eight u32 rows per section, keyed i<section>_<k>, holding section * 8 + k.
    for (std::size_t i = 0; i < 8; ++i) {
      w.csv.append("i").append(id).append("_").append(std::to_string(i)).append(",data,u32,");
      w.csv.append(std::to_string(section * 8 + i)).append("\n");
    }
    w.csv.append("name").append(id).append(",data,string,kelp sensor unit ").append(id);
    w.csv.append("\nserial").append(id).append(",data,string,").append(std::string(60, 'S'));
    w.csv.append("\ncal").append(id).append(",data,hex2bin,");
    // The calibration table and the certificate are 256 and 1500 pattern bytes, seeded from the
    // section so that no two sections repeat.
    w.csv.append(hex_of(pattern(256, static_cast<std::uint32_t>(section)))).append("\n");
    w.csv.append("cert").append(id).append(",data,hex2bin,");
    w.csv.append(hex_of(pattern(1500, static_cast<std::uint32_t>(section + 1)))).append("\n");
    // The fixed per-section count added toward ENTRY_BUDGET.
    entries += 8 + 2 + 3 + 10 + 50;
  }
  return w;
}

// One u32 per entry: the most entries per CSV byte.
Workload dense_primitives() {
  Workload w{"one u32 per entry", "key,type,encoding,value\n"};
  for (std::size_t i = 0; i < ENTRY_BUDGET; ++i) {
    // A new namespace every 50,000 rows while keys repeat every 100,000, so no key appears twice
    // within one namespace.
    if (i % 50000 == 0) w.csv.append(numbered("ns", i / 50000)).append(",namespace,,\n");
    w.csv.append(numbered("k", i % 100000)).append(",data,u32,").append(std::to_string(i));
    w.csv.append("\n");
  }
  return w;
}

// Blobs of 64 KiB in Base64: the fewest CSV bytes to convert per entry, so
// the cipher weighs the most.
Workload large_blobs() {
  Workload w{"64 KiB base64 blobs", "key,type,encoding,value\nblobs,namespace,,\n"};
  // Divides the entry bytes of the budget by the blob size, so the blobs take about as much room
  // as the other workloads.
  const std::size_t blobs = ENTRY_BUDGET * SINGLE_ENTRY_SIZE / 65536;
  for (std::size_t i = 0; i < blobs; ++i) {
    w.csv.append(numbered("blob", i)).append(",data,base64,");
    w.csv.append(to_base64_text(pattern(65536, static_cast<std::uint32_t>(i)))).append("\n");
  }
  return w;
}

// Runs `body` with standard output sent to /dev/null.
int quietly(const std::function<int()>& body) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  const int status = body();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(devnull);
  ::close(saved);
  return status;
}

// Calls a command's main function in this process with `args` as argv, its output suppressed.
// args[1] names the command in the error thrown on a nonzero status.
void run(int (*main_of)(int, const char* const*), std::vector<std::string> args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const int status = quietly([&] { return main_of(static_cast<int>(argv.size()), argv.data()); });
  if (status != 0) {
    throw std::runtime_error(args[1] + " failed with status " + std::to_string(status));
  }
}

// The ratio is the work time over generate's. A target of 0 only prints the line and always counts
// as met.
bool report(const std::string& name, const Timing& t, double target) {
  const double ratio = t.work / t.baseline;
  std::printf("  %-28s %9.1f ms  generate %9.1f ms  ratio %5.2f", name.c_str(), t.work * 1e3,
              t.baseline * 1e3, ratio);
  if (target > 0) std::printf("  (target <= %.2f: %s)", target, ratio <= target ? "met" : "MISSED");
  std::printf("\n");
  std::fflush(stdout);
  return target == 0 || ratio <= target;
}

// Works in a fixed directory under the system temporary directory, emptied first. It writes the
// keys file once, then times each command against generate for each workload and returns whether
// every target was met.
bool run_commands(int rounds, const EncryptionKey& key) {
  const fs::path dir = fs::temp_directory_path() / "kelp_cipher_bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string csv = (dir / "rows.csv").string();
  const std::string plain = (dir / "plain.bin").string();
  const std::string encrypted = (dir / "encrypted.bin").string();
  const std::string decrypted = (dir / "decrypted.bin").string();
  const std::string keys = (dir / "keys.bin").string();
  const auto keys_bytes = keys_file_bytes(key);
  std::ofstream(keys, std::ios::binary)
      .write(reinterpret_cast<const char*>(keys_bytes.data()),
             static_cast<std::streamsize>(keys_bytes.size()));

  // Writes `plain`. It is the baseline of every comparison, so the plain image exists before the
  // plain verify reads it.
  const auto generate = [&] {
    run(run_main, {"kelp_partition_gen", "generate", csv, plain, PARTITION_ARG});
  };
  const auto encrypt = [&] {
    run(run_main,
        {"kelp_partition_gen", "encrypt", csv, encrypted, PARTITION_ARG, "--inputkey", keys});
  };
  const auto decrypt = [&] {
    run(run_main, {"kelp_partition_gen", "decrypt", encrypted, keys, decrypted});
  };
  const auto verify = [&](const std::string& image, bool keyed) {
    std::vector<std::string> args{"kelp_partition_tool", "verify", image};
    if (keyed) args.insert(args.end(), {"--key", keys});
    run(tool::run_tool_main, args);
  };
  std::printf("== the commands on a %s partition against generate, median of %d rounds\n",
              PARTITION_ARG, rounds);
  bool all_met = true;
  // Encrypt is timed first because decrypt and both keyed reads read the encrypted image it
  // writes.
  for (const Workload& workload : {mixed_rows(), dense_primitives(), large_blobs()}) {
    std::ofstream(csv, std::ios::binary) << workload.csv;
    std::printf("%s: CSV %.1f MB\n", workload.name, static_cast<double>(workload.csv.size()) / MB);
    const auto met = [&](const char* name, const std::function<void()>& work) {
      all_met = report(name, time_against(rounds, work, generate), TARGET_RATIO) && all_met;
    };
    met("encrypt --inputkey", encrypt);
    met("decrypt", decrypt);
    met("verify --key", [&] { verify(encrypted, true); });
    // The encrypted image is read into memory once, so the library timing excludes file reading.
    std::ifstream file(encrypted, std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file), {}};
    met("read_encrypted_image (library)",
        [&] { keep(read_encrypted_image(image, key).pages.size()); });
    // For scale: what a keyed read adds decryption to.
    report("verify (plain image)",
           time_against(
               rounds, [&] { verify(plain, false); }, generate),
           0);
  }
  fs::remove_all(dir);
  return all_met;
}

// ---- The entry cipher on its own ----

constexpr std::size_t PAGES = SIXTEEN_MIB / PAGE_SIZE;
constexpr std::size_t PAGE_ENTRY_BYTES = PAGE_SIZE - FIRST_ENTRY_OFFSET;

// AES-256-ECB under the data key, set up once: the floor of any XTS over the
// same bytes, which needs at least as many AES blocks.
class Ecb {
 public:
  // Padding is off, so an update over a whole number of AES blocks outputs exactly as many bytes
  // and no final call is needed.
  explicit Ecb(const EncryptionKey& key) : ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr ||
        EVP_EncryptInit_ex(ctx_, EVP_aes_256_ecb(), nullptr, key.bytes().data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1) {
      throw std::runtime_error("cannot set up AES-256-ECB");
    }
  }
  ~Ecb() { EVP_CIPHER_CTX_free(ctx_); }
  Ecb(const Ecb&) = delete;
  Ecb& operator=(const Ecb&) = delete;

  void encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t size) const {
    int written = 0;
    if (EVP_EncryptUpdate(ctx_, out, &written, in, static_cast<int>(size)) != 1) {
      throw std::runtime_error("AES-256-ECB failed");
    }
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

// 16 MiB laid out as pages: the entries of page p from byte p * 4096 + 64 on.
struct Pages {
  // Input bytes come from a fixed pattern; the output starts zeroed and is overwritten by each
  // variant.
  std::vector<std::uint8_t> in = pattern(SIXTEEN_MIB, 3);
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(SIXTEEN_MIB, 0);

  // Page p's entries start FIRST_ENTRY_OFFSET bytes into the page and run to its end.
  std::span<const std::uint8_t> entries_in(std::size_t page) const {
    return std::span(in).subspan(page * PAGE_SIZE + FIRST_ENTRY_OFFSET, PAGE_ENTRY_BYTES);
  }
  std::span<std::uint8_t> entries_out(std::size_t page) {
    return std::span(out).subspan(page * PAGE_SIZE + FIRST_ENTRY_OFFSET, PAGE_ENTRY_BYTES);
  }
};

// The timed variants count only if they compute what OpenSSL's XTS computes.
void check_against_reference(const EntryCipher& cipher, const XtsReference& reference,
                             Pages& pages) {
  // Checks the first, second and last pages entry by entry against the reference, with each
  // entry's tweak taken from its own offset, and throws on the first mismatch.
  for (const std::size_t page : {std::size_t{0}, std::size_t{1}, PAGES - 1}) {
    cipher.transform(pages.entries_in(page), entry_offset(page, 0), pages.entries_out(page));
    std::array<std::uint8_t, SINGLE_ENTRY_SIZE> expected{};
    for (std::size_t n = 0; n < MAX_ENTRIES; ++n) {
      reference.transform(pages.entries_in(page).subspan(n * SINGLE_ENTRY_SIZE, SINGLE_ENTRY_SIZE),
                          tweak_for(entry_offset(page, n)), expected);
      if (!std::equal(expected.begin(), expected.end(),
                      pages.entries_out(page).begin() + static_cast<long>(n * SINGLE_ENTRY_SIZE))) {
        throw std::runtime_error("EntryCipher disagrees with AES-256-XTS");
      }
    }
  }
}

void run_cipher(int rounds, const EncryptionKey& key) {
  Pages pages;
  const Ecb ecb(key);
  const EntryCipher encrypt(key, EntryCipher::Direction::encrypt);
  const EntryCipher decrypt(key, EntryCipher::Direction::decrypt);
  const XtsReference reference(key, CipherDirection::encrypt);
  // The check runs before any timing, so a wrong cipher stops the benchmark instead of being
  // timed.
  check_against_reference(encrypt, reference, pages);

  // Turns per-page work into one pass over all PAGES. page_work is captured by copy because the
  // reference parameter no longer exists once per_page returns.
  const auto per_page = [&](const std::function<void(std::size_t)>& page_work) {
    return [&, page_work] {
      for (std::size_t p = 0; p < PAGES; ++p) page_work(p);
      keep(pages.out.data());
    };
  };
  const auto per_entry = [&](const std::function<void(std::size_t, std::size_t)>& entry_work) {
    // entry_work is captured by copy for the same reason, then run for each of the MAX_ENTRIES
    // entries of a page.
    return per_page([entry_work](std::size_t p) {
      for (std::size_t n = 0; n < MAX_ENTRIES; ++n) entry_work(p, n);
    });
  };
  const auto entry_in = [&](std::size_t p, std::size_t n) {
    return pages.entries_in(p).subspan(n * SINGLE_ENTRY_SIZE, SINGLE_ENTRY_SIZE);
  };
  const auto entry_out = [&](std::size_t p, std::size_t n) {
    return pages.entries_out(p).subspan(n * SINGLE_ENTRY_SIZE, SINGLE_ENTRY_SIZE);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> variants{
      {"EntryCipher encrypt, a page per call", per_page([&](std::size_t p) {
         encrypt.transform(pages.entries_in(p), entry_offset(p, 0), pages.entries_out(p));
       })},
      {"EntryCipher decrypt, a page per call", per_page([&](std::size_t p) {
         decrypt.transform(pages.entries_in(p), entry_offset(p, 0), pages.entries_out(p));
       })},
      {"EntryCipher encrypt, an entry per call", per_entry([&](std::size_t p, std::size_t n) {
         encrypt.transform(entry_in(p, n), entry_offset(p, n), entry_out(p, n));
       })},
      {"EVP AES-256-XTS, an entry per call", per_entry([&](std::size_t p, std::size_t n) {
         reference.transform(entry_in(p, n), tweak_for(entry_offset(p, n)), entry_out(p, n));
       })},
  };
  // The total entries every variant processes: all entries of all pages.
  const double entries = static_cast<double>(PAGES * MAX_ENTRIES);
  std::printf("== the entry cipher over the entries of %zu pages, median of %d rounds\n", PAGES,
              rounds);
  print_table_header("the entry bytes; baseline = AES-256-ECB over them, a page per call");
  for (const auto& [name, run] : variants) {
    // Each variant is timed against ECB over the same entry bytes of each page in one call.
    print_row(name, entries, entries * SINGLE_ENTRY_SIZE,
              time_against(rounds, run, per_page([&](std::size_t p) {
                             ecb.encrypt(pages.entries_in(p).data(), pages.entries_out(p).data(),
                                         PAGE_ENTRY_BYTES);
                           })));
  }
}

// ---- Encrypted images through the builder ----

using Rows = std::function<void(ImageBuilder&)>;

struct Image {
  std::uint64_t partition_size = 0;
  std::size_t entries = 0;
};

// Pages and written entries of the rows, so timed builds add no empty pages.
Image measure(const Rows& rows) {
  NullSink sink;
  ImageBuilder builder(sink, {std::uint64_t{1} << 40, FormatVersion::v2, std::nullopt});
  rows(builder);
  Image image;
  image.partition_size = (builder.page_fill().size() + 1) * PAGE_SIZE;
  for (const std::uint8_t fill : builder.page_fill()) image.entries += fill;
  return image;
}

// A null key builds the plain image; otherwise the key is set in the options before the builder is
// made.
std::vector<std::uint8_t> build(const Rows& rows, const Image& shape, const EncryptionKey* key) {
  std::vector<std::uint8_t> image;
  MemorySink sink(image);
  BuildOptions options{shape.partition_size, FormatVersion::v2, std::nullopt};
  if (key != nullptr) options.key = *key;
  ImageBuilder builder(sink, options);
  rows(builder);
  builder.finish();
  return image;
}

void run_builder(int rounds, const EncryptionKey& key) {
  std::vector<std::vector<std::uint8_t>> blobs;
  // Seventeen blobs of SIXTEEN_MIB / 17 + 1 = 986,896 bytes each.
  for (std::size_t i = 0; i < 17; ++i) blobs.push_back(pattern(SIXTEEN_MIB / 17 + 1, i));
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < 8000; ++i) strings.emplace_back(1900 + i % 84, 'a' + i % 26);
  const std::vector<std::pair<std::string, Rows>> workloads{
      {"17 v2 blobs, 16 MiB",
       [&](ImageBuilder& b) {
         for (std::size_t i = 0; i < blobs.size(); ++i) b.add_binary(numbered("blob", i), blobs[i]);
       }},
      {"8,000 strings + 96,000 integers",
       [&](ImageBuilder& b) {
         b.add_namespace("cfg");
         for (std::size_t i = 0; i < strings.size(); ++i) {
           b.add_string(numbered("s", i), strings[i]);
           for (std::size_t k = 0; k < 12; ++k) {
             // The same twelve keys n<k> are added once for every string: 8,000 × 12 = 96,000
             // integer entries.
             b.add(numbered("n", k), Encoding::u32, ValueView::text("4000000000"));
           }
         }
       }},
  };
  std::printf("== images built into memory, encrypted against not, median of %d rounds\n", rounds);
  print_table_header("the entries written; baseline = the same build not encrypted");
  for (const auto& [name, rows] : workloads) {
    // The shape is measured once per workload and shared by both builds, so the encrypted and
    // plain images have the same size.
    const Image shape = measure(rows);
    print_row(name, static_cast<double>(shape.entries),
              static_cast<double>(shape.entries * SINGLE_ENTRY_SIZE),
              time_against(
                  rounds, [&] { keep(build(rows, shape, &key).data()); },
                  [&] { keep(build(rows, shape, nullptr).data()); }));
  }
}

}  // namespace
}  // namespace kelp::bench

int main(int argc, char** argv) {
  // Rounds default to 7 and are at least 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  bool all_met = true;
  try {
    const kelp::EncryptionKey key = kelp::bench::bench_key();
    all_met = kelp::bench::run_commands(rounds, key);
    kelp::bench::run_cipher(rounds, key);
    kelp::bench::run_builder(rounds, key);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cipher_bench: %s\n", error.what());
    return 1;
  }
  // Only the command targets decide the exit status; a cipher disagreement has already thrown and
  // returned 1.
  return all_met ? 0 : 1;
}
