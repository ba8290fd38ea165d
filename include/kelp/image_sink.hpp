// Where a builder's image goes. The builder hands over the image front to
// back, a page at a time, as pages are completed; the sink decides where the
// bytes go and when they become visible.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace kelp {

class ImageSink {
 public:
  virtual ~ImageSink() = default;
  // Takes the next bytes of the image. Throws when they cannot be stored.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Called once after the last byte: push out anything still buffered.
  virtual void flush() {}
};

// Appends the image to a byte vector the caller owns.
class MemorySink : public ImageSink {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& out) : out_(out) {}
  void write(std::span<const std::uint8_t> bytes) override;

 private:
  std::vector<std::uint8_t>& out_;
};

// Writes the image to a stream the caller opened and closes. Every write is
// checked; a failure throws std::runtime_error naming `name` and the reason.
class FileSink : public ImageSink {
 public:
  FileSink(std::FILE* file, std::string name);
  void write(std::span<const std::uint8_t> bytes) override;
  void flush() override;

 private:
  std::FILE* file_;
  std::string name_;
};

}  // namespace kelp
