// An image sink that keeps nothing, for measuring builds alone.
#pragma once

#include "kelp/image_sink.hpp"

namespace kelp::bench {

// Takes the image and keeps nothing.
class NullSink : public ImageSink {
 public:
  void write(std::span<const std::uint8_t>) override {}
};

}  // namespace kelp::bench
