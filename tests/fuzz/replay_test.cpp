// Replays the seed corpora and the inputs that once broke a fuzz property
// through the fuzz targets' property checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "properties.hpp"
#include "reader_properties.hpp"

namespace kelp::fuzz {

// property_failed turns a failed property into this exception, so replay can record the failure
// for one input and move on to the next.
struct PropertyBroken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void property_failed(const std::string& what) {
  throw PropertyBroken(what);
}

namespace {

namespace fs = std::filesystem;

// The name doubles as the directory of the target's inputs under both the corpus and the
// regressions trees.
struct Target {
  const char* name;
  void (*run)(std::span<const std::uint8_t>);
};

void PrintTo(const Target& target, std::ostream* out) {
  *out << target.name;
}

const Target TARGETS[] = {
    {"fuzz_generate", run_generate},   {"fuzz_call_interface", run_call_interface},
    {"fuzz_decrypt", run_decrypt},     {"fuzz_cipher", run_cipher},
    {"fuzz_paths", run_paths},         {"fuzz_reader", run_reader},
    {"fuzz_roundtrip", run_roundtrip}, {"fuzz_batch", run_batch_table},
    {"fuzz_intel_hex", run_intel_hex},
};

// A missing directory gives an empty list rather than an error. Sorting makes the replay order,
// and so the first failure reported, the same on every run.
std::vector<fs::path> inputs_in(const fs::path& directory) {
  std::vector<fs::path> files;
  if (!fs::is_directory(directory)) return files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Reads the whole file as binary input. Exceptions other than PropertyBroken are not caught here,
// so they fail the test.
void replay(const Target& target, const fs::path& file) {
  SCOPED_TRACE(file.string());
  std::ifstream stream(file, std::ios::binary);
  const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(stream), {}};
  std::string broken;
  testing::internal::CaptureStdout();  // the builder prints "Error:" for bad rows
  try {
    target.run(input);
  } catch (const PropertyBroken& error) {
    broken = error.what();
  }
  // Ends the capture begun above; the output itself is dropped.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(broken, "") << "property broken";
}

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedCorpusKeepsTheProperties) {
  const auto files = inputs_in(fs::path(KELP_SOURCE_DIR) / "fuzz/corpus" / GetParam().name);
  ASSERT_FALSE(files.empty()) << "no seed corpus for " << GetParam().name;
  for (const auto& file : files) replay(GetParam(), file);
}

TEST_P(FuzzReplay, FormerFindingsKeepTheProperties) {
  const auto dir = fs::path(KELP_SOURCE_DIR) / "tests/fuzz/regressions" / GetParam().name;
  for (const auto& file : inputs_in(dir)) replay(GetParam(), file);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(TARGETS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelp::fuzz
