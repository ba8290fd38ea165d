// kelp_partition_tool size and deps, end to end.
#include <gtest/gtest.h>

#include "run_tool.hpp"

namespace kelp::test {
namespace {

// The four-column header that every generated CSV starts with.
constexpr const char* HEADER = "key,type,encoding,value\n";

// Rows of assorted shapes: integers, strings that leave page tails free,
// and (version 2) blobs that span pages.
std::string rows_for(unsigned seed) {
  // The seed sets the row count (40 + 37 × seed) and shifts each row's shape, (i × 7 + seed) % 5.
  // Shape 0 is a namespace, 1 a string of 300..1899 bytes, 2 a binary of 100..1899 bytes, and 3 or
  // 4 a u32. For example, with seed 0 and i 1, the shape is 7 % 5 = 2, a 231-byte binary.
  std::string csv = HEADER;
  for (unsigned i = 0; i < 40 + seed * 37; ++i) {
    const unsigned shape = (i * 7 + seed) % 5;
    std::string key = "k";
    key += std::to_string(i);
    if (shape == 0) csv.append("n").append(key).append(",namespace,,\n");
    if (shape == 1)
      csv += key + ",data,string," + std::string(300 + (i * 97 + seed) % 1600, 's') + "\n";
    if (shape == 2) csv += key + ",data,binary," + std::string(100 + (i * 131) % 1800, 'b') + "\n";
    if (shape >= 3) csv += key + ",data,u32," + std::to_string(i) + "\n";
  }
  return csv;
}

// The size reported is the smallest the generator accepts: it builds at that
// size and, above the command line's smallest partition, fails one page below.
TEST(ToolSize, ReportsTheSmallestPartitionThatHoldsTheRows) {
  // Each of six seeds is checked under both format versions, since version 2 lets blobs span
  // pages.
  for (const std::string version : {"1", "2"}) {
    for (unsigned seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE("version " + version + ", seed " + std::to_string(seed));
      ScratchDir dir;
      dir.write("rows.csv", rows_for(seed));
      const RunResult size = run_reader_tool(
          {"size", "rows.csv", "--version", version, "--format", "json"}, dir.path());
      ASSERT_EQ(size.status, 0) << size.err;
      // The number starts 17 characters after the match, the length of "partition_size": with its
      // quotes and colon; stoull stops at the comma that follows.
      const auto at = size.out.find("\"partition_size\":");
      ASSERT_NE(at, std::string::npos) << size.out;
      const std::uint64_t bytes = std::stoull(size.out.substr(at + 17));
      ASSERT_EQ(bytes % 4096, 0u);
      ASSERT_GE(bytes, 0x3000u);
      const auto generate = [&](std::uint64_t partition) {
        return run_tool({"generate", "rows.csv", "out.bin", std::to_string(partition), "--version",
                         version},
                        dir.path())
            .status;
      };
      EXPECT_EQ(generate(bytes), 0);
      // 0x3000 is the smallest partition the command line takes, so there is no smaller page count
      // to try below it.
      if (bytes > 0x3000) {
        EXPECT_EQ(generate(bytes - 4096), 1);
      }
    }
  }
}

TEST(ToolSize, ShowsHowFullEachPageIs) {
  ScratchDir dir;
  std::string csv = HEADER;
  for (int i = 0; i < 130; ++i) csv += "n,data,u8,1\n";  // a full page and four entries
  dir.write("rows.csv", csv);
  dir.write("empty.csv", "");
  // 130 entries are 126 on page 0 and 4 on page 1; 4 of 126 is 3.17%, shown as 3%. An empty file
  // still reports 2 regular pages, holding 0 entries each.
  const RunResult text = run_reader_tool({"size", "rows.csv"}, dir.path());
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "Smallest partition: 0x3000 (12288 bytes): 2 regular pages and the reserved page\n"
            "page 0: 126 of 126 entries (100% full)\n"
            "page 1: 4 of 126 entries (3% full)\n");
  const RunResult json = run_reader_tool({"size", "empty.csv", "--format", "json"}, dir.path());
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, R"({"schema":"kelp-partition-size","schema_version":1,"format_version":2,)"
                      R"("partition_size":12288,"regular_pages":2,"entries_per_page":126,)"
                      R"("pages":[{"page":0,"entries_used":0},{"page":1,"entries_used":0}]})"
                      "\n");
}

// Every refused row is named, with the warnings, and no size is given; a
// warning alone leaves the size as it is.
TEST(ToolSize, RowsThatCannotBeBuiltAreNamed) {
  ScratchDir dir;
  const std::string rows = std::string(HEADER) + "n,namespace\n";
  // Under version 1 the 2000-byte binary passes the 1984-byte limit. Each error is named with its
  // line and column, followed by the warning, all on the error stream, with status 2 and no size.
  dir.write("bad.csv",
            rows + "k,data,u8,300\nb,data,binary," + std::string(2000, 'x') + "\nc,fiel,u8,1\n");
  const RunResult bad = run_reader_tool({"size", "bad.csv", "--version", "1"}, dir.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "kelp_partition_tool: error: bad.csv:3:4: value `300` of key `k` is out of range for "
            "u8 (0..255)\n"
            "kelp_partition_tool: error: bad.csv:4:4: Input File: Size (2000) exceeds max allowed "
            "length `1984` bytes for key `b`.\n"
            "kelp_partition_tool: warning: bad.csv:5:2: type `fiel` is neither `namespace` nor "
            "`file` nor `data`; the row is read as data\n");

  // A lone warning still prints the size and exits 0; the two rows take 2 entries on page 0.
  dir.write("warned.csv", rows + "c,fiel,u8,1\n");
  const RunResult warned = run_reader_tool({"size", "warned.csv"}, dir.path());
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.out,
            "Smallest partition: 0x3000 (12288 bytes): 2 regular pages and the reserved page\n"
            "page 0: 2 of 126 entries (2% full)\n"
            "page 1: 0 of 126 entries (0% full)\n");
  EXPECT_EQ(warned.err,
            "kelp_partition_tool: warning: warned.csv:3:2: type `fiel` is neither `namespace` nor "
            "`file` nor `data`; the row is read as data\n");
}

// The comment line and header are skipped, and only rows whose type is exactly `file` are listed,
// so neither `FILE` nor the data row appears; no row after the blank line appears either. Relative
// names are resolved against the run directory, spaces are escaped with a backslash, `$` is
// doubled, and the absolute name is kept as it is.
TEST(ToolDeps, ListsTheCsvAndTheFilesItsRowsRead) {
  ScratchDir dir;
  dir.write("sub dir/rows.csv", std::string("# a comment\n") + HEADER +
                                    "cert,file,binary,certs/device 1.der\n"
                                    "n,data,u8,1\n"
                                    "k,FILE,string,not a file row\n"
                                    "fw,file,binary,/abs/fw$1.bin\n"
                                    "\n"
                                    "after,file,binary,ignored.bin\n");
  const RunResult out =
      run_reader_tool({"deps", "sub dir/rows.csv", "--target", "build/image.bin"}, dir.path());
  EXPECT_EQ(out.status, 0) << out.err;
  // The ScratchDir path is used unchanged, so it must hold no character that the rule would
  // escape.
  std::string escaped_dir = dir.path();
  EXPECT_EQ(out.out, escaped_dir + "/build/image.bin: " + escaped_dir +
                         "/sub\\ dir/rows.csv \\\n  " + escaped_dir +
                         "/certs/device\\ 1.der \\\n  /abs/fw$$1.bin\n");
  // With -o, nothing reaches standard output and image.d holds the same rule text.
  const RunResult to_file = run_reader_tool(
      {"deps", "sub dir/rows.csv", "--target", "build/image.bin", "-o", "image.d"}, dir.path());
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(text_of(dir.read("image.d")), out.out);
}

}  // namespace
}  // namespace kelp::test
