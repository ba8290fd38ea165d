// Entry encryption throughput: encrypted images built through the builder,
// and the 32-byte slots of an encrypted image decrypted with EntryCipher, next
// to OpenSSL's own AES-256-XTS on 32-byte units measured in the same run.
// Then the ways of giving a keyed XTS context a new tweak per entry.
//
//   cipher_bench [rounds]
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/entry_cipher.hpp"
#include "kelp/kelp.hpp"
#include "measure.hpp"
#include "null_sink.hpp"

namespace kelp::bench {
namespace {

constexpr std::size_t UNIT = PageFormat::SINGLE_ENTRY_SIZE;
constexpr std::size_t SIXTEEN_MIB = std::size_t{16} << 20;

EncryptionKey bench_key() {
  std::vector<std::uint8_t> key(EncryptionKey::SIZE);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return EncryptionKey::from_bytes(key);
}

// A keyed XTS context, set up once, that OpenSSL drives unit after unit.
class XtsContext {
 public:
  XtsContext(const EncryptionKey& key, bool encrypt)
      : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
    const Tweak tweak = tweak_for(0x40);
    if (ctx_ == nullptr || EVP_CipherInit_ex(ctx_, EVP_aes_256_xts(), nullptr, key.bytes().data(),
                                             tweak.data(), encrypt ? 1 : 0) != 1) {
      throw std::runtime_error("cannot set up AES-256-XTS");
    }
  }
  ~XtsContext() { EVP_CIPHER_CTX_free(ctx_); }
  XtsContext(const XtsContext&) = delete;
  XtsContext& operator=(const XtsContext&) = delete;

  EVP_CIPHER_CTX* get() const { return ctx_; }
  int enc() const { return encrypt_ ? 1 : 0; }

  // OpenSSL's own loop: one EVP_EncryptUpdate (or DecryptUpdate) per unit,
  // the tweak left as it is.
  void units(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
    int written = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const int ok = encrypt_
                         ? EVP_EncryptUpdate(ctx_, out + i * UNIT, &written, in + i * UNIT, UNIT)
                         : EVP_DecryptUpdate(ctx_, out + i * UNIT, &written, in + i * UNIT, UNIT);
      if (ok != 1) throw std::runtime_error("EVP update failed");
    }
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  bool encrypt_;
};

// For comparison only: IEEE 1619 XTS of one 32-byte unit built from two
// AES-256-ECB contexts keyed once (the tweak key encrypts the tweak block, the
// data key the two blocks between XORs with the tweak and the tweak times
// alpha), so no context ever needs a new IV.
class EcbXts {
 public:
  explicit EcbXts(const EncryptionKey& key)
      : data_(EVP_CIPHER_CTX_new()), tweak_(EVP_CIPHER_CTX_new()) {
    if (data_ == nullptr || tweak_ == nullptr ||
        EVP_EncryptInit_ex(data_, EVP_aes_256_ecb(), nullptr, key.bytes().data(), nullptr) != 1 ||
        EVP_EncryptInit_ex(tweak_, EVP_aes_256_ecb(), nullptr, key.bytes().data() + 32, nullptr) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(data_, 0) != 1 || EVP_CIPHER_CTX_set_padding(tweak_, 0) != 1) {
      throw std::runtime_error("cannot set up AES-256-ECB");
    }
  }
  ~EcbXts() {
    EVP_CIPHER_CTX_free(data_);
    EVP_CIPHER_CTX_free(tweak_);
  }
  EcbXts(const EcbXts&) = delete;
  EcbXts& operator=(const EcbXts&) = delete;

  void encrypt(const Tweak& tweak, const std::uint8_t* in, std::uint8_t* out) const {
    std::uint8_t mask[32];
    int written = 0;
    if (EVP_EncryptUpdate(tweak_, mask, &written, tweak.data(), 16) != 1) {
      throw std::runtime_error("tweak encryption failed");
    }
    // Second block's mask: the first times alpha in GF(2^128), little-endian.
    mask[16] = static_cast<std::uint8_t>(mask[0] << 1 ^ (mask[15] >> 7 ? 0x87 : 0));
    for (int i = 1; i < 16; ++i)
      mask[16 + i] = static_cast<std::uint8_t>(mask[i] << 1 | mask[i - 1] >> 7);
    std::uint8_t blocks[32];
    for (int i = 0; i < 32; ++i) blocks[i] = in[i] ^ mask[i];
    if (EVP_EncryptUpdate(data_, out, &written, blocks, 32) != 1) {
      throw std::runtime_error("data encryption failed");
    }
    for (int i = 0; i < 32; ++i) out[i] ^= mask[i];
  }

 private:
  EVP_CIPHER_CTX* data_;
  EVP_CIPHER_CTX* tweak_;
};

struct Buffers {
  std::vector<std::uint8_t> in = pattern(SIXTEEN_MIB, 3);
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(SIXTEEN_MIB, 0);
  std::size_t units() const { return in.size() / UNIT; }
};

using Rows = std::function<void(ImageBuilder&)>;

void blob_rows(ImageBuilder& builder, const std::vector<std::vector<std::uint8_t>>& blobs) {
  for (std::size_t i = 0; i < blobs.size(); ++i) builder.add_binary(numbered("blob", i), blobs[i]);
}

void mixed_rows(ImageBuilder& builder, const std::vector<std::string>& strings) {
  builder.add_namespace("cfg");
  for (std::size_t i = 0; i < strings.size(); ++i) {
    builder.add_string(numbered("s", i), strings[i]);
    for (std::size_t k = 0; k < 12; ++k) {
      builder.add(numbered("n", k), Encoding::u32, ValueView::text("4000000000"));
    }
  }
}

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

void run_encrypted_images(int rounds, const EncryptionKey& key) {
  std::vector<std::vector<std::uint8_t>> blobs;
  for (std::size_t i = 0; i < 17; ++i) blobs.push_back(pattern(SIXTEEN_MIB / 17 + 1, i));
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < 8000; ++i) strings.emplace_back(1900 + i % 84, 'a' + i % 26);

  const std::vector<std::pair<std::string, Rows>> workloads{
      {"17 v2 blobs, 16 MiB", [&](ImageBuilder& b) { blob_rows(b, blobs); }},
      {"8,000 strings + 96,000 integers", [&](ImageBuilder& b) { mixed_rows(b, strings); }},
  };
  const XtsContext openssl(key, true);
  Buffers buffers;
  std::printf("== encrypted images through the builder (memory sink), median of %d rounds\n",
              rounds);
  print_table_header(
      "the entries written; baseline = OpenSSL EVP_EncryptUpdate on as many 32-byte units");
  for (const auto& [name, rows] : workloads) {
    const Image shape = measure(rows);
    if (shape.entries * UNIT > buffers.in.size()) {
      buffers.in = pattern(shape.entries * UNIT, 5);
      buffers.out.assign(buffers.in.size(), 0);
    }
    const auto baseline = [&] {
      openssl.units(buffers.in.data(), buffers.out.data(), shape.entries);
    };
    const double bytes = static_cast<double>(shape.entries * UNIT);
    const double items = static_cast<double>(shape.entries);
    print_row(name + ", encrypted", items, bytes,
              time_against(
                  rounds, [&] { keep(build(rows, shape, &key).data()); }, baseline));
    print_row(name + ", not encrypted", items, bytes,
              time_against(
                  rounds, [&] { keep(build(rows, shape, nullptr).data()); }, baseline));
  }
}

void run_decryption(int rounds, const EncryptionKey& key) {
  std::vector<std::vector<std::uint8_t>> blobs;
  for (std::size_t i = 0; i < 17; ++i) blobs.push_back(pattern(SIXTEEN_MIB / 17 - 8192, i));
  const Rows rows = [&](ImageBuilder& b) { blob_rows(b, blobs); };
  const std::vector<std::uint8_t> image = build(rows, measure(rows), &key);
  std::vector<std::uint8_t> plain(image.size(), 0);
  const std::size_t regular_pages = image.size() / PAGE_SIZE - 1;
  const std::size_t slots = regular_pages * PageFormat::PAGE_PARAMS.max_entries;

  const EntryCipher decrypt(key, EntryCipher::Direction::decrypt);
  const auto decrypt_slots = [&] {
    for (std::size_t p = 0; p < regular_pages; ++p) {
      for (std::size_t n = 0; n < PageFormat::PAGE_PARAMS.max_entries; ++n) {
        const std::size_t offset = p * PAGE_SIZE + PageFormat::FIRST_ENTRY_OFFSET + n * UNIT;
        decrypt.transform(std::span(image).subspan(offset, UNIT), offset,
                          std::span(plain).subspan(offset, UNIT));
      }
    }
    keep(plain.data());
  };
  Buffers buffers;
  const XtsContext openssl_decrypt(key, false);
  const XtsContext openssl_encrypt(key, true);
  std::printf("== decrypting the %zu entry slots of a %.1f MiB image, median of %d rounds\n", slots,
              image.size() / 1048576.0, rounds);
  print_table_header("the slots decrypted; baseline = OpenSSL on as many 32-byte units");
  const double bytes = static_cast<double>(slots * UNIT);
  print_row("EntryCipher decrypt vs EVP_DecryptUpdate", static_cast<double>(slots), bytes,
            time_against(rounds, decrypt_slots, [&] {
              openssl_decrypt.units(buffers.in.data(), buffers.out.data(), slots);
            }));
  print_row("EntryCipher decrypt vs EVP_EncryptUpdate", static_cast<double>(slots), bytes,
            time_against(rounds, decrypt_slots, [&] {
              openssl_encrypt.units(buffers.in.data(), buffers.out.data(), slots);
            }));
}

// The comparison variant counts only if it computes the same ciphertext.
void check_same_ciphertext(const EntryCipher& cipher, const EcbXts& ecb_xts) {
  const auto plain = pattern(32 * 4096, 9);
  for (std::size_t i = 0; i < 4096; ++i) {
    const Tweak tweak = tweak_for(0x40 + i * 0x1000 + i * 32 % 4032);
    std::uint8_t expected[32];
    std::uint8_t got[32];
    cipher.transform(std::span(plain).subspan(i * 32, 32), tweak, expected);
    ecb_xts.encrypt(tweak, plain.data() + i * 32, got);
    if (!std::equal(expected, expected + 32, got)) {
      throw std::runtime_error("XTS from ECB disagrees with EntryCipher");
    }
  }
}

// Each variant gives every unit of 16 MiB its own tweak on a context keyed once.
void run_tweak_variants(int rounds, const EncryptionKey& key) {
  Buffers buffers;
  const XtsContext openssl(key, true);
  const std::size_t units = buffers.units();
  const auto loop =
      [&](const std::function<void(const Tweak&, const std::uint8_t*, std::uint8_t*)>& unit) {
        return [&, unit] {
          for (std::size_t i = 0; i < units; ++i) {
            unit(tweak_for(0x40 + i * UNIT), buffers.in.data() + i * UNIT,
                 buffers.out.data() + i * UNIT);
          }
          keep(buffers.out.data());
        };
      };
  const XtsContext ctx(key, true);
  const auto update = [&](const std::uint8_t* in, std::uint8_t* out) {
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written, in, UNIT) != 1) {
      throw std::runtime_error("EVP_CipherUpdate failed");
    }
  };
  const EntryCipher entry_cipher(key, EntryCipher::Direction::encrypt);
  const EcbXts ecb_xts(key);
  check_same_ciphertext(entry_cipher, ecb_xts);

  const std::vector<std::pair<std::string, std::function<void()>>> variants{
      {"EntryCipher::transform",
       loop([&](const Tweak& t, const std::uint8_t* in, std::uint8_t* out) {
         entry_cipher.transform(std::span(in, UNIT), t, std::span(out, UNIT));
       })},
      {"EVP_CipherInit_ex(iv only) + Update",
       loop([&](const Tweak& t, const std::uint8_t* in, std::uint8_t* out) {
         if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, t.data(), 1) != 1) {
           throw std::runtime_error("EVP_CipherInit_ex failed");
         }
         update(in, out);
       })},
      {"EVP_CipherInit_ex2(iv only) + Update",
       loop([&](const Tweak& t, const std::uint8_t* in, std::uint8_t* out) {
         if (EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, t.data(), 1, nullptr) != 1) {
           throw std::runtime_error("EVP_CipherInit_ex2 failed");
         }
         update(in, out);
       })},
      {"EVP_EncryptInit_ex2(iv only) + Update",
       loop([&](const Tweak& t, const std::uint8_t* in, std::uint8_t* out) {
         if (EVP_EncryptInit_ex2(ctx.get(), nullptr, nullptr, t.data(), nullptr) != 1) {
           throw std::runtime_error("EVP_EncryptInit_ex2 failed");
         }
         update(in, out);
       })},
      {"XTS from two AES-256-ECB contexts (comparison)",
       loop([&](const Tweak& t, const std::uint8_t* in, std::uint8_t* out) {
         ecb_xts.encrypt(t, in, out);
       })},
  };
  std::printf("== a new tweak per 32-byte unit, %zu units, median of %d rounds\n", units, rounds);
  print_table_header("the units; baseline = EVP_EncryptUpdate alone, tweak unchanged");
  for (const auto& [name, run] : variants) {
    print_row(name, static_cast<double>(units), static_cast<double>(units * UNIT),
              time_against(rounds, run,
                           [&] { openssl.units(buffers.in.data(), buffers.out.data(), units); }));
  }
}

}  // namespace
}  // namespace kelp::bench

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  try {
    const kelp::EncryptionKey key = kelp::bench::bench_key();
    kelp::bench::run_encrypted_images(rounds, key);
    kelp::bench::run_decryption(rounds, key);
    kelp::bench::run_tweak_variants(rounds, key);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cipher_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
