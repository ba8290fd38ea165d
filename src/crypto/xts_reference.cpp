/*
 * Wraps one OpenSSL EVP AES-256-XTS context. The constructor keys the context once with the whole
 * 64-byte key and the direction, and a refusal becomes std::invalid_argument. Each transform then
 * re-initialises the same context with only a new tweak, and runs one update over the whole data
 * unit. On every failure, the error queue is drained through openssl_reason, so its message
 * carries OpenSSL's reason and no key bytes.
 */
#include "xts_reference.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

namespace kelp {

namespace {

// OpenSSL's own reason for the last failure, without any key material.
std::string openssl_reason() {
  // ERR_get_error takes the earliest queued error; the rest are cleared, so a later failure does
  // not report a stale reason.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

// Freeing the context wipes its key schedule.
struct XtsReference::Context {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

XtsReference::XtsReference(const EncryptionKey& key, CipherDirection direction)
    : context_(std::make_unique<Context>()), direction_(direction) {
  // A context that could not be allocated stops construction before OpenSSL is called with it.
  if (context_->ctx == nullptr) throw std::runtime_error("cannot create cipher context");
  const int enc = direction == CipherDirection::encrypt ? 1 : 0;
  // No tweak is set here; transform supplies one for each data unit.
  if (EVP_CipherInit_ex(context_->ctx, EVP_aes_256_xts(), nullptr, key.bytes().data(), nullptr,
                        enc) != 1) {
    throw std::invalid_argument("encryption key refused by AES-256-XTS (" + openssl_reason() +
                                "); its data key and tweak key halves must differ");
  }
}

XtsReference::~XtsReference() = default;
XtsReference::XtsReference(XtsReference&&) noexcept = default;
XtsReference& XtsReference::operator=(XtsReference&&) noexcept = default;

void XtsReference::transform(std::span<const std::uint8_t> in, const Tweak& tweak,
                             std::span<std::uint8_t> out) const {
  // XTS needs at least one 16-byte block, and the output must be exactly as long as the input.
  if (in.size() < MIN_DATA_UNIT || out.size() != in.size()) {
    throw std::invalid_argument("AES-256-XTS data unit of " + std::to_string(in.size()) +
                                " bytes; at least 16 bytes needed");
  }
  EVP_CIPHER_CTX* ctx = context_->ctx;
  const int enc = direction_ == CipherDirection::encrypt ? 1 : 0;
  int written = 0;
  // A null cipher and a null key keep the context's key schedule; only the tweak, passed as the
  // IV, and the direction are set anew.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, tweak.data(), enc) != 1 ||
      EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
      written != static_cast<int>(in.size())) {
    throw std::runtime_error("AES-256-XTS " + std::string(enc ? "encryption" : "decryption") +
                             " failed (" + openssl_reason() + ")");
  }
}

}  // namespace kelp
