// The SHA-256 of an image, taken as it passes on to its sink.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kelp/image_sink.hpp"

namespace kelp {

using Sha256 = std::array<std::uint8_t, 32>;

class DigestSink : public ImageSink {
 public:
  // Throws std::runtime_error when OpenSSL cannot start a digest.
  explicit DigestSink(ImageSink& next);
  ~DigestSink() override;
  DigestSink(const DigestSink&) = delete;
  DigestSink& operator=(const DigestSink&) = delete;

  void write(std::span<const std::uint8_t> bytes) override;
  void flush() override { next_.flush(); }
  // The digest of every byte written; call once, after the last write.
  Sha256 digest();

 private:
  struct Context;
  ImageSink& next_;
  std::unique_ptr<Context> context_;
};

}  // namespace kelp
