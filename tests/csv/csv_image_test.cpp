// build_csv_image: the generator's CSV run as a library call, its "file" rows
// relative to a directory of the caller's choice and its failures carrying
// their kind and place.
#include "kelp/csv_image.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::ScratchDir;

constexpr std::uint64_t SIZE = 0x3000;

// Builds options that set only the partition size and the directory that "file" rows are resolved
// against; every other option keeps its default.
CsvImageOptions files_in(const std::string& directory) {
  CsvImageOptions options;
  options.build.partition_size = SIZE;
  options.file_directory = directory;
  return options;
}

// Collects the image in memory through a MemorySink. Any exception from build_csv_image passes
// through to the caller, which the failure tests rely on.
Bytes build(const std::string& csv, const CsvImageOptions& options) {
  Bytes image;
  MemorySink sink(image);
  build_csv_image(csv, sink, options);
  return image;
}

// The tool runs with dir.path() as its working directory, so it finds data/blob.bin relative to
// dir; the library call must find it through file_directory alone and give identical bytes.
TEST(CsvImage, FileRowsAreReadFromTheGivenDirectoryAsTheGeneratorReadsThemFromItsOwn) {
  ScratchDir dir;
  dir.write("data/blob.bin", "blob bytes");
  const std::string csv = dir.write(
      "rows.csv", "key,type,encoding,value\nns,namespace,,\nb,file,binary,data/blob.bin\n");
  // The arguments are the subcommand, the CSV, the output path and the size; the second argument
  // is the working directory for the run.
  const auto run = test::run_tool({"generate", csv, dir / "gen.bin", "0x3000"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  const Bytes image = build(csv, files_in(dir.path()));
  EXPECT_EQ(image, dir.read("gen.bin"));
  // Not from the working directory, where no data/blob.bin is.
  EXPECT_THROW(build(csv, files_in("")), CsvBuildError);
}

// One malformed CSV with the error it must raise. A line or column of 0 stands for an absent part
// of the place, because the test compares value_or(0).
struct BadCsv {
  const char* name;
  std::string content;
  CsvBuildError::Kind kind;
  std::size_t line;
  std::size_t column;
  std::optional<std::string> key;
};

// Lets gtest print just the case name instead of a byte dump of the struct.
void PrintTo(const BadCsv& bad, std::ostream* out) {
  *out << bad.name;
}

class CsvImageFailure : public testing::TestWithParam<BadCsv> {};

// FAIL inside the try reports a build that threw nothing; any exception other than CsvBuildError
// escapes and fails the test too.
TEST_P(CsvImageFailure, NamesItsKindFileLineAndKey) {
  const BadCsv& bad = GetParam();
  ScratchDir dir;
  const std::string csv = dir.write("rows.csv", bad.content);
  try {
    build(csv, files_in(dir.path()));
    FAIL() << "no error";
  } catch (const CsvBuildError& error) {
    EXPECT_EQ(error.kind(), bad.kind);
    // The place names the CSV path exactly as it was passed in, not the directory used for file
    // rows.
    EXPECT_EQ(error.place().file, csv);
    EXPECT_EQ(error.place().line.value_or(0), bad.line);
    EXPECT_EQ(error.place().column.value_or(0), bad.column);
    EXPECT_EQ(error.place().key, bad.key);
    EXPECT_FALSE(std::string(error.what()).starts_with("Error")) << error.what();
  }
}

using Kind = CsvBuildError::Kind;
const std::string CSV_HEADER_LINE = "key,type,encoding,value\n";
const BadCsv BAD_CSVS[] = {
    {"NoKeyField", "type,encoding,value,key\nnamespace,,,ns\ndata,u8,1\n", Kind::csv, 3, 4,
     std::nullopt},
    {"NotUtf8", CSV_HEADER_LINE + "ns,namespace,,\nk,data,string,\xff\n", Kind::csv, 3, 0,
     std::nullopt},
    {"KeyTooLong", CSV_HEADER_LINE + "ns,namespace,,\nsixteen_bytes_ke,data,u8,1\n", Kind::input, 3,
     1, "sixteen_bytes_ke"},
    {"OddHex", CSV_HEADER_LINE + "ns,namespace,,\nh,data,hex2bin,abc\n", Kind::input, 3, 4, "h"},
    {"NotANumber", CSV_HEADER_LINE + "ns,namespace,,\nn,data,u8,x\n", Kind::conversion, 3, 4, "n"},
    {"OutOfRange", CSV_HEADER_LINE + "ns,namespace,,\nn,data,u8,256\n", Kind::range, 3, 4, "n"},
    {"MissingFile", CSV_HEADER_LINE + "ns,namespace,,\nf,file,binary,absent.bin\n",
     Kind::value_file, 3, 4, "f"},
    {"TooLarge",
     CSV_HEADER_LINE + "ns,namespace,,\nb,data,base64," + std::string(4 * 1400, 'A') + "\n" +
         "c,data,base64," + std::string(4 * 1400, 'A') + "\n",
     Kind::insufficient_size, 4, 4, "c"},
};
// The last row: one page of 126 entries, the first blob takes most of it and
// the second needs a page that a 0x3000 partition does not have.
INSTANTIATE_TEST_SUITE_P(Rows, CsvImageFailure, testing::ValuesIn(BAD_CSVS),
                         [](const auto& info) { return std::string(info.param.name); });

// Failing to open the CSV itself gives std::system_error, not a CsvBuildError with a row place;
// absent.csv is never written.
TEST(CsvImage, AFileThatCannotBeOpenedIsNotARowsFault) {
  ScratchDir dir;
  Bytes image;
  MemorySink sink(image);
  EXPECT_THROW(build_csv_image(dir / "absent.csv", sink, files_in("")), std::system_error);
}

}  // namespace
}  // namespace kelp
