// A sink that keeps nothing: for images built only to be checked.
#pragma once

#include "kelp/image_sink.hpp"

namespace kelp {

class DiscardSink : public ImageSink {
 public:
  void write(std::span<const std::uint8_t>) override {}
};

}  // namespace kelp
