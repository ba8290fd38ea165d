#include "kelp/sink.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "image_bytes.hpp"

namespace kelp {
namespace {

using test::Bytes;

// Writes pieces of the given sizes, their bytes numbered across pieces, then
// flushes; returns every byte written, in order.
Bytes write_pieces(Sink& sink, const std::vector<std::size_t>& sizes) {
  Bytes all;
  for (std::size_t size : sizes) {
    Bytes piece(size);
    for (auto& b : piece) {
      b = static_cast<std::uint8_t>((all.size() * 131) ^ (all.size() >> 8));
      all.push_back(b);
    }
    sink.write(piece);
  }
  sink.flush();
  return all;
}

TEST(Sink, FileGetsEveryPieceInOrderWhateverTheirSizes) {
  constexpr std::size_t STAGE = Sink::STAGE_SIZE;
  const std::vector<std::vector<std::size_t>> cases = {
      std::vector<std::size_t>(600, 4096),  // 256 pages fill a piece exactly
      {4096, 4096, STAGE + 5, 7, 4096},     // a large write between small ones
      {1, STAGE - 1, 1, STAGE, STAGE - 2, 3},
      {},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Sink sink(file, "temporary file");
    sink.reserve(3 * STAGE);
    const Bytes expected = write_pieces(sink, cases[c]);
    std::rewind(file);
    Bytes written(expected.size() + 1);
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_TRUE(written == expected)
        << written.size() << " bytes written, " << expected.size() << " expected";
  }
}

}  // namespace
}  // namespace kelp
