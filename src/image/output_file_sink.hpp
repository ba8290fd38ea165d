// An image sink over an output file that replaces its destination only when
// it is committed.
#pragma once

#include "io/output_file.hpp"
#include "kelp/image_sink.hpp"

namespace kelp {

class OutputFileSink : public ImageSink {
 public:
  explicit OutputFileSink(OutputFile& file) : file_(file) {}
  void write(std::span<const std::uint8_t> bytes) override { file_.write(bytes); }

 private:
  OutputFile& file_;
};

}  // namespace kelp
