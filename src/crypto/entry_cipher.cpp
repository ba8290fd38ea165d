#include "entry_cipher.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "format/little_endian.hpp"
#include "wipe.hpp"

namespace kelp {

namespace {

constexpr std::size_t BLOCK = 16;
// Units per pair of AES calls: the 126 entries of a page take one.
constexpr std::size_t RUN_UNITS = 128;
// Reduction of the bit carried out of x^127 when doubling: x^7 + x^2 + x + 1.
constexpr std::uint64_t ALPHA_FEEDBACK = 0x87;

std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown reason";
}

// A block as two little-endian halves: bits 0..63 and 64..127.
struct Block {
  std::uint64_t low;
  std::uint64_t high;
};

// Whole-word loads and stores: the XORs run once per 16 bytes the AES calls
// handle, so they must cost no more than a few instructions.
std::uint64_t load_le(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

void store_le(std::uint8_t* bytes, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(bytes, &word, sizeof word);
}

Block load(const std::uint8_t* bytes) {
  return {load_le(bytes), load_le(bytes + 8)};
}

void store(const Block& block, std::uint8_t* bytes) {
  store_le(bytes, block.low);
  store_le(bytes + 8, block.high);
}

Block doubled(const Block& b) {
  return {b.low << 1 ^ (b.high >> 63) * ALPHA_FEEDBACK, b.high << 1 | b.low >> 63};
}

// out = in XOR (T, T times alpha) over one 32-byte unit whose encrypted tweak
// is T; `out` may be `in`.
void xor_masks(const std::uint8_t* in, const std::uint8_t* tweak, std::uint8_t* out) {
  const Block first = load(tweak);
  const Block second = doubled(first);
  const Block a = load(in);
  const Block b = load(in + BLOCK);
  store({a.low ^ first.low, a.high ^ first.high}, out);
  store({b.low ^ second.low, b.high ^ second.high}, out + BLOCK);
}

// One AES-256-ECB call over `size` bytes, in place.
void ecb_in_place(EVP_CIPHER_CTX* ctx, std::uint8_t* bytes, std::size_t size, bool encrypting) {
  int written = 0;
  if (EVP_CipherUpdate(ctx, bytes, &written, bytes, static_cast<int>(size)) != 1 ||
      written != static_cast<int>(size)) {
    throw std::runtime_error("AES-256-XTS " +
                             std::string(encrypting ? "encryption" : "decryption") + " failed (" +
                             openssl_reason() + ")");
  }
}

void set_up_ecb(EVP_CIPHER_CTX* ctx, const std::uint8_t* key, bool encrypt) {
  if (ctx == nullptr) throw std::runtime_error("cannot create cipher context");
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    throw std::runtime_error("cannot set up AES-256-ECB (" + openssl_reason() + ")");
  }
}

}  // namespace

Tweak tweak_for(std::uint64_t offset) {
  Tweak tweak{};
  put_u64(tweak, 0, offset);
  return tweak;
}

Tweak times_alpha(const Tweak& block) {
  Tweak result;
  store(doubled(load(block.data())), result.data());
  return result;
}

// Freeing a context wipes its key schedule; the tweak buffer is wiped with it.
struct EntryCipher::Contexts {
  EVP_CIPHER_CTX* tweak = EVP_CIPHER_CTX_new();  // AES-256 encryption under the tweak key
  EVP_CIPHER_CTX* data = EVP_CIPHER_CTX_new();   // AES-256 under the data key, either way
  bool encrypting = true;
  // The tweak blocks of a run, then, encrypted in place, the masks T of its
  // units: a secret as long as the key is.
  alignas(64) std::array<std::uint8_t, RUN_UNITS * BLOCK> tweaks{};
  ~Contexts() {
    wipe(tweaks);
    EVP_CIPHER_CTX_free(tweak);
    EVP_CIPHER_CTX_free(data);
  }
};

EntryCipher::EntryCipher(const EncryptionKey& key, Direction direction)
    : contexts_(std::make_unique<Contexts>()) {
  // The keys XTS takes are OpenSSL's to decide, with its own reason.
  const XtsReference key_check(key, direction);
  const auto bytes = key.bytes();
  contexts_->encrypting = direction == Direction::encrypt;
  set_up_ecb(contexts_->tweak, bytes.data() + EncryptionKey::SIZE / 2, true);
  set_up_ecb(contexts_->data, bytes.data(), contexts_->encrypting);
}

EntryCipher::~EntryCipher() = default;
EntryCipher::EntryCipher(EntryCipher&&) noexcept = default;
EntryCipher& EntryCipher::operator=(EntryCipher&&) noexcept = default;

void EntryCipher::transform(std::span<const std::uint8_t> in, std::uint64_t offset,
                            std::span<std::uint8_t> out) const {
  transform(in, tweak_for(offset), out);
}

void EntryCipher::transform(std::span<const std::uint8_t> in, const Tweak& first,
                            std::span<std::uint8_t> out) const {
  if (in.size() % SINGLE_ENTRY_SIZE != 0 || out.size() != in.size()) {
    throw std::invalid_argument("entry cipher given " + std::to_string(in.size()) + " bytes for " +
                                std::to_string(out.size()) + "; it takes whole 32-byte units");
  }
  Block tweak = load(first.data());
  const std::size_t units = in.size() / SINGLE_ENTRY_SIZE;
  for (std::size_t done = 0; done < units; done += RUN_UNITS) {
    const std::size_t count = std::min(RUN_UNITS, units - done);
    transform_run(in.data() + done * SINGLE_ENTRY_SIZE, out.data() + done * SINGLE_ENTRY_SIZE,
                  count, tweak.low, tweak.high);
    const std::uint64_t step = count * SINGLE_ENTRY_SIZE;
    tweak.low += step;
    if (tweak.low < step) ++tweak.high;
  }
}

void EntryCipher::transform_run(const std::uint8_t* in, std::uint8_t* out, std::size_t units,
                                std::uint64_t tweak_low, std::uint64_t tweak_high) const {
  std::uint8_t* tweaks = contexts_->tweaks.data();
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint64_t low = tweak_low + i * SINGLE_ENTRY_SIZE;
    store({low, tweak_high + (low < tweak_low ? 1 : 0)}, tweaks + i * BLOCK);
  }
  ecb_in_place(contexts_->tweak, tweaks, units * BLOCK, contexts_->encrypting);
  for (std::size_t i = 0; i < units; ++i) {
    xor_masks(in + i * SINGLE_ENTRY_SIZE, tweaks + i * BLOCK, out + i * SINGLE_ENTRY_SIZE);
  }
  ecb_in_place(contexts_->data, out, units * SINGLE_ENTRY_SIZE, contexts_->encrypting);
  for (std::size_t i = 0; i < units; ++i) {
    xor_masks(out + i * SINGLE_ENTRY_SIZE, tweaks + i * BLOCK, out + i * SINGLE_ENTRY_SIZE);
  }
}

std::array<std::uint8_t, 32> encrypt_entry(std::span<const std::uint8_t, 32> plaintext,
                                           const Tweak& tweak, const EncryptionKey& key) {
  std::array<std::uint8_t, 32> ciphertext{};
  EntryCipher(key, EntryCipher::Direction::encrypt).transform(plaintext, tweak, ciphertext);
  return ciphertext;
}

// The cipher's own test of the key, so that its refusal reads as it does
// when an image is encrypted.
void check_cipher_key(const EncryptionKey& key) {
  const EntryCipher cipher(key, EntryCipher::Direction::encrypt);
}

}  // namespace kelp
