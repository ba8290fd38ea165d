/*
 * Wraps another sink so that each write is fed to an OpenSSL SHA-256 digest and then passed on
 * unchanged. The digest is finished only when digest() is called. The OpenSSL context lives behind
 * a unique_ptr to Context, whose destructor frees it.
 */
#include "batch/image_digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

namespace kelp {

struct DigestSink::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

DigestSink::DigestSink(ImageSink& next) : next_(next), context_(std::make_unique<Context>()) {
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL cannot start a SHA-256 digest");
  }
}

DigestSink::~DigestSink() = default;

void DigestSink::write(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("OpenSSL cannot go on with a SHA-256 digest");
  }
  // The bytes reach the next sink only after they are hashed, so a digest failure leaves them
  // unwritten.
  next_.write(bytes);
}

Sha256 DigestSink::digest() {
  Sha256 digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &size) != 1 || size != digest.size()) {
    throw std::runtime_error("OpenSSL cannot finish a SHA-256 digest");
  }
  return digest;
}

}  // namespace kelp
