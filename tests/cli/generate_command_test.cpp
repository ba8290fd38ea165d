// End-to-end runs of `generate`: exit status, both streams and the files left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "image_bytes.hpp"
#include "kelp/image_builder.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::concat;
using test::from_hex;
using test::repeat;
using test::run_tool;
using test::ScratchDir;
using test::slot;
using test::to_hex;

// The header row naming the four columns. Most tests prepend it so that the following rows are
// read as data.
constexpr const char* HEADER = "key,type,encoding,value\n";
// The version banners the tool prints on standard output. A run without `--version` prints the
// version 2 banner, as the first cases of the CSV test show.
constexpr const char* V1_PRINT = "V1 - Multipage Blob Support Disabled";
constexpr const char* V2_PRINT = "V2 - Multipage Blob Support Enabled";

// Every run that gets as far as opening the CSV starts standard output with this banner, including
// runs that fail later with exit status 1.
std::string version_message(const char* print = V2_PRINT) {
  return std::string("\nCreating KELP binary with version: ") + print + "\n";
}

// The path is the one the tool prints, which the tests expect to be the output name joined to the
// working directory. For example, `run.dir / "out.bin"` is used, not the bare name.
std::string success_output(const std::string& path, const char* print = V2_PRINT) {
  return version_message(print) + "\nCreated KELP binary: ===> " + path + "\n";
}

// A row the generator rejects is reported on standard output between the banner and the warning,
// not on the error stream. The tests pair this with exit status 254.
std::string bad_row_output(const std::string& message, const char* print = V2_PRINT) {
  return version_message(print) + "\nError:\n" + message +
         "\n\nWarning: KELP binary not created...\n";
}

// Page headers of finished images: state FULL, sequence number, version, CRC.
const char* const V2_HEADERS[] = {
    "FC FF FF FF 00 00 00 00 FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 84 2D BA "
    "B9",
    "FC FF FF FF 01 00 00 00 FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF A3 48 9F "
    "38",
    "FC FF FF FF 02 00 00 00 FE FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 8B E1 81 "
    "60",
};
// These differ from the version 2 headers in the ninth byte, FF instead of FE, and in the CRC.
// Only two are listed because the version 1 cases build 0x3000 images, which hold two regular
// pages.
const char* const V1_HEADERS[] = {
    "FC FF FF FF 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF C2 16 DD "
    "DC",
    "FC FF FF FF 01 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF E5 73 F8 "
    "5D",
};

// A regular page holding no item.
Bytes empty_page(const char* header) {
  // The 32-byte header plus 4064 bytes of 0xFF fill exactly one 4096-byte page.
  return concat({from_hex(header), repeat(0xFF, 4096 - 32)});
}

// Each run owns a fresh scratch directory, which is also the tool's working directory. Relative
// paths in arguments and file rows therefore resolve inside it.
struct GenerateRun {
  ScratchDir dir;
  test::RunResult result;

  // Writes rows.csv and runs generate with `extra` arguments after the three positionals.
  GenerateRun(const std::string& csv, const std::string& output, const std::string& size,
              const std::vector<std::string>& extra = {}) {
    // The CSV is always named rows.csv, which is the name the expected warnings and errors quote.
    dir.write("rows.csv", csv);
    std::vector<std::string> args{"generate", "rows.csv", output, size};
    args.insert(args.end(), extra.begin(), extra.end());
    // The tool runs as a separate process, so status, stdout and stderr are captured exactly as a
    // user would see them.
    result = run_tool(args, dir.path());
  }
};

TEST(GenerationRun, CsvFeaturesGiveExactImageInBothVersions) {
  // Comments before the header with all three line ends and Unicode blanks;
  // a "#" row after the header; a key with a blank before its comma; a value
  // cut at its comma; data ending at a line of blanks before an invalid row.
  const std::string csv =
      "\u00a0# comment\r  # indented\r\nkey,type,encoding,value\u3000\r"
      "abc,namespace\n"
      "a ,data,u8,7\u00a0\r\n"
      "#x,data,u8,1\n"
      "abc,data,string,hi,there\n"
      "\u2003\t\n"
      "zz,data,u8,\xff\n";
  // Entries are 32 bytes each, in page order. The string takes an index entry followed by a 3-byte
  // data run.
  const char* const entries[] = {
      // namespace 1, "abc"
      "00 01 01 FF 2E 53 B3 0C 61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 00 01 FF FF FF FF FF "
      "FF FF",
      // u8 "a " = 7
      "01 01 01 FF 29 71 9C 58 61 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 07 FF FF FF FF FF "
      "FF FF",
      // u8 "#x" = 1
      "01 01 01 FF 4E 92 15 65 23 78 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 FF FF FF FF FF "
      "FF FF",
      // string "abc" = "hi" and its data entry
      "01 21 02 FF 3C 04 09 04 61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 FF FF 89 B5 "
      "04 0D",
      "68 69 00",
  };
  // Each case gives the extra arguments, the banner expected for them, and the page headers of
  // that version.
  struct Case {
    std::vector<std::string> extra;
    const char* print;
    const char* const* headers;
  };
  // Passing no version and passing `--version 2` must give byte-identical images and output.
  const Case cases[] = {{{}, V2_PRINT, V2_HEADERS},
                        {{"--version", "2"}, V2_PRINT, V2_HEADERS},
                        {{"--version", "1"}, V1_PRINT, V1_HEADERS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.print);
    // 0x3000 is three 4096-byte pages.
    GenerateRun run(csv, "out.bin", "0x3000", c.extra);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, success_output(run.dir / "out.bin", c.print));
    // The warning goes to stderr while the run still succeeds. The value kept is "hi", as the last
    // entry shows.
    EXPECT_EQ(run.result.err,
              "Warning: rows.csv line 7: fields after column 4 are ignored: a CSV field cannot "
              "hold a comma; use a file row\n");
    // Page 0 begins with 64 bytes before its first entry: the 32-byte header, the two bytes AA FE,
    // and 30 bytes of 0xFF.
    Bytes page0 = concat({from_hex(c.headers[0]), from_hex("AA FE"), repeat(0xFF, 30)});
    for (const char* e : entries) page0 = concat({page0, from_hex(e)});
    // Page 0 is padded with 0xFF to 4096 bytes. An empty page with sequence 1 follows, then a page
    // of all 0xFF bytes, for 3 × 4096 = 0x3000 in total.
    const Bytes expected = concat(
        {page0, repeat(0xFF, 4096 - page0.size()), empty_page(c.headers[1]), repeat(0xFF, 4096)});
    // Comparing hex text makes a mismatch readable in the failure message.
    EXPECT_EQ(to_hex(run.dir.read("out.bin")), to_hex(expected));
  }
}

// The last input has a blank line right after the header. That ends the data, so the row with the
// bad integer "x" is never parsed and no error is raised.
TEST(GenerationRun, InputsWithoutRowsGiveEmptyImages) {
  const char* const inputs[] = {"", "# only\n# comments\n", HEADER,
                                "key,type,encoding,value\n\na,data,u8,x\n"};
  // Each const char* is copied into a std::string, so SCOPED_TRACE prints the CSV text.
  for (const std::string csv : inputs) {
    SCOPED_TRACE(csv);
    GenerateRun run(csv, "out.bin", "0x4000");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, success_output(run.dir / "out.bin"));
    EXPECT_EQ(run.result.err, "");
    // 0x4000 is four pages: three empty regular pages with sequence numbers 0, 1 and 2, then an
    // all-0xFF page.
    const Bytes expected = concat({empty_page(V2_HEADERS[0]), empty_page(V2_HEADERS[1]),
                                   empty_page(V2_HEADERS[2]), repeat(0xFF, 4096)});
    EXPECT_EQ(to_hex(run.dir.read("out.bin")), to_hex(expected));
  }
}

// 0x100000 / 4096 = 256 pages. That is 255 regular pages followed by one page left all 0xFF.
TEST(GenerationRun, ImageIsExactlyThePartitionSize) {
  GenerateRun run(std::string(HEADER) + "n,data,u32,1\n", "out.bin", "0x100000");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const Bytes image = run.dir.read("out.bin");
  ASSERT_EQ(image.size(), 0x100000u);
  // With p below 255, the sequence number fits in its first byte and the next three bytes stay
  // zero, so one cast byte is enough.
  for (std::size_t p = 0; p < 255; ++p) {
    // State FULL and the sequence number in every regular page.
    const Bytes expected = {0xFC, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(p), 0, 0, 0, 0xFE};
    // Slot 0 of a page is its header. Its first nine bytes cover the state, the sequence number
    // and the version byte.
    EXPECT_EQ(to_hex(slot(image, p, 0).first(9)), to_hex(expected)) << "page " << p;
  }
  EXPECT_EQ(to_hex(std::span(image).last(4096)), to_hex(repeat(0xFF, 4096)));
}

// The stale file is 20000 bytes, larger than the 12288-byte image. An exact match therefore proves
// the file is replaced and truncated, not written over in place.
TEST(GenerationRun, ExistingOutputFileIsReplaced) {
  ScratchDir dir;
  dir.write("rows.csv", HEADER);
  dir.write("out.bin", std::string(20000, 'x'));
  const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000"}, dir.path());
  EXPECT_EQ(result.status, 0);
  const Bytes expected =
      concat({empty_page(V2_HEADERS[0]), empty_page(V2_HEADERS[1]), repeat(0xFF, 4096)});
  EXPECT_EQ(to_hex(dir.read("out.bin")), to_hex(expected));
}

// The CSV sits in a subdirectory, but data.txt is found next to the working directory. File rows
// are therefore resolved from the working directory, not from the CSV's location.
TEST(GenerationRun, FileRowPathIsRelativeToTheWorkingDirectory) {
  ScratchDir dir;
  dir.write("data.txt", "hi\n");
  dir.write("csv/rows.csv", std::string(HEADER) + "f,file,string,data.txt\n");
  const auto result = run_tool({"generate", "csv/rows.csv", "out.bin", "0x3000"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const Bytes image = dir.read("out.bin");
  // The string keeps the file's line break and gets its zero byte: size 4.
  EXPECT_EQ(to_hex(test::entry(image, 0, 0).subspan(24, 4)), "04 00 FF FF");
  // The data run holds "hi", the newline and the zero byte, after which the page stays 0xFF.
  EXPECT_EQ(to_hex(test::entry(image, 0, 1).first(5)), "68 69 0A 00 FF");
}

// The key limit counts UTF-8 bytes. Seven two-byte characters plus "x" make 15 bytes and pass,
// while eight of them (16 bytes) fail in the bad-row test. The string of 1983 characters plus its
// zero reaches the 1984-byte maximum.
TEST(GenerationRun, AcceptedLimits) {
  const std::string rows = std::string(HEADER) +
                           "abcdefghijklmno,data,u8,1\n"                              // 15 bytes
                           "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x,namespace\n"  // 7x2 + 1
                           "s,data,string," +
                           std::string(1983, 's') + "\n";  // 1984 with the zero
  for (const char* version : {"1", "2"}) {
    GenerateRun run(rows, "out.bin", "0x3000", {"--version", version});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    const Bytes image = run.dir.read("out.bin");
    ASSERT_EQ(image.size(), 0x3000u);
    EXPECT_EQ(to_hex(test::entry(image, 0, 0).subspan(8, 16)),
              "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 00");
    EXPECT_EQ(to_hex(test::entry(image, 0, 1).subspan(8, 16)),
              "C3 A9 C3 A9 C3 A9 C3 A9 C3 A9 C3 A9 C3 A9 78 00");
    // 1984 data bytes fill 1984 / 32 = 62 entries. Adding the index entry gives the span of 63
    // quoted here.
    EXPECT_EQ(to_hex(test::entry(image, 0, 2).subspan(1, 2)), "21 3F");  // SZ, span 63
  }
}

// Every case is checked under the version it names; version 1 is chosen only for the binary case.
TEST(GenerationRun, BadRowLeavesNoImage) {
  struct Case {
    std::string rows;
    std::string message;
    const char* version = "2";
    std::string warnings = "";
  };
  const std::string long_key = "Length of key `abcdefghijklmnop` should be <= 15 characters.";
  // In the first case, the rejected row follows a good row and precedes another, yet nothing at
  // all is written. A "#" row after the header is a key, so a long comment is rejected like any
  // key. A blank before "u8" is kept in the encoding, and "Blob" is quoted in lower case. An empty
  // type draws a warning before the empty encoding fails.
  const Case cases[] = {
      {"ok,data,u8,1\nabcdefghijklmnop,data,u8,1\nafter,data,u8,1\n", long_key},
      {"abcdefghijklmnop,namespace\n", long_key},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9,data,u8,1\n",
       "Length of key `\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9` should be <= 15 "
       "characters."},
      {"# a long comment line\n",
       "Length of key `# a long comment line` should be <= 15 characters."},
      {"h,data,hex2bin,abc\n", "h: Invalid data length. Should be multiple of 2."},
      {"e,data, u8,1\n", " u8: Unsupported encoding"},
      {"e,data,Blob,1\n", "blob: Unsupported encoding"},
      {",,,\n", ": Unsupported encoding", "2",
       "Warning: rows.csv line 3: type `` is neither `namespace` nor `file` nor `data`; the row "
       "is read as data\n"},
      {"s,data,string," + std::string(1984, 's') + "\n",
       " Input File: Size (1985) exceeds max allowed length `1984` bytes for key `s`."},
      {"b,data,binary," + std::string(1985, 'b') + "\n",
       " Input File: Size (1985) exceeds max allowed length `1984` bytes for key `b`.", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    GenerateRun run(HEADER + std::string("ns,namespace\n") + c.rows, "img/out.bin", "0x3000",
                    {"--version", c.version});
    // Rejected rows end with status 254, unlike the other failures, which end with 1.
    EXPECT_EQ(run.result.status, 254);
    EXPECT_EQ(run.result.out,
              bad_row_output(c.message, std::string(c.version) == "1" ? V1_PRINT : V2_PRINT));
    EXPECT_EQ(run.result.err, c.warnings);
    EXPECT_TRUE(run.dir.is_directory("img"));
    EXPECT_TRUE(run.dir.names("img").empty());  // no image and no temporary file
  }
}

// These failures print only the banner on stdout and a single error line on stderr, ending with
// status 1.
TEST(GenerationRun, OtherFailuresLeaveNoImage) {
  struct Case {
    std::string csv;
    std::string error;
  };
  const std::string at_line_3 = " (CSV file `rows.csv` line 3)";
  const std::string rows = std::string(HEADER) + "ns,namespace\n";
  std::string too_many_rows = rows;
  // Each row needs 101 bytes, which is 4 data entries plus an index entry. 130 rows therefore need
  // 650 entries, while the two regular pages of 0x3000 hold 2 × 126 = 252.
  for (int i = 0; i < 130; ++i) {
    too_many_rows.append("k").append(std::to_string(i)).append(",data,string,");
    too_many_rows.append(100, 'x').append("\n");
  }
  // Header columns are matched by exact name. Blanks after the commas, or a byte-order mark before
  // "key", make a column missing. When the key column is moved last, a three-field row has no key
  // field. A cut UTF-8 sequence fails the whole line.
  const Case cases[] = {
      {rows + "a,data,u8,x\n", "Error: invalid decimal integer `x` of key `a`" + at_line_3},
      {rows + "a,data,u8,256\n",
       "Error: value `256` of key `a` is out of range for u8 (0..255)" + at_line_3},
      {rows + "a,file,binary,missing.txt\n",
       "Error: cannot read file `missing.txt` of key `a`: No such file or directory" + at_line_3},
      {"key,type,value\na,data,1\n",
       "Error: CSV file `rows.csv` has no column `encoding` in its header"},
      {"key, type, encoding, value\na,data,u8,1\n",
       "Error: CSV file `rows.csv` has no column `type`, `encoding`, `value` in its header"},
      {"\xef\xbb\xbfkey,type,encoding,value\na,data,u8,1\n",
       "Error: CSV file `rows.csv` has no column `key` in its header"},
      {rows + "a,data,u8\n", "Error: row of key `a` has no value" + at_line_3},
      {rows + "a,data\n", "Error: row of key `a` has no encoding" + at_line_3},
      {rows + "# note\n", "Error: row of key `# note` has no encoding" + at_line_3},
      {"type,encoding,value,key\ndata,u8,1\n",
       "Error: CSV file `rows.csv` line 2 has no key field"},
      {rows + "a,data,string,\xc3\n", "Error: CSV file `rows.csv` line 3 is not valid UTF-8"},
      {too_many_rows,
       "Error: Size parameter is less than the size of data in csv.Please increase size."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    GenerateRun run(c.csv, "out.bin", "0x3000");
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, version_message());
    EXPECT_EQ(run.result.err, c.error + "\n");
    // A failure here removes everything it wrote, leaving only the CSV in the directory.
    EXPECT_EQ(run.dir.names(), std::vector<std::string>{"rows.csv"});  // no temporary file either
  }
}

// Failing to open the CSV happens before the banner, so stdout stays empty. The `--outdir`
// directory still exists afterwards.
TEST(GenerationRun, CsvThatCannotBeOpenedLeavesNoImageButTheDirectory) {
  ScratchDir dir;
  ::mkdir((dir / "dir.csv").c_str(), 0777);
  struct Case {
    const char* input;
    const char* reason;
  };
  const Case cases[] = {{"missing.csv", "No such file or directory"},
                        {"dir.csv", "Is a directory"}};
  for (const auto& c : cases) {
    const auto result =
        run_tool({"generate", c.input, "out.bin", "0x3000", "--outdir", "img"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              std::string("Error: cannot open CSV file `") + c.input + "`: " + c.reason + "\n");
    EXPECT_TRUE(dir.is_directory("img"));
    EXPECT_FALSE(dir.exists("img/out.bin"));
  }
}

// A directory already sits at the output path, so the image file cannot be created. The error
// names the joined path, and the directory is left in place.
TEST(GenerationRun, OutputThatCannotBeCreated) {
  ScratchDir dir;
  dir.write("rows.csv", HEADER);
  ::mkdir((dir / "out.bin").c_str(), 0777);
  const auto result = run_tool({"generate", "rows.csv", "out.bin", "0x3000"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: cannot create image file `" + (dir / "out.bin") + "`: Is a directory\n");
  EXPECT_TRUE(dir.is_directory("out.bin"));
}

// The CSV is recognised as the output whatever the spelling: through a "./" prefix, a symbolic
// link or a hard link, and with the link used as input or output. The error quotes the output
// joined to the directory, and the input as it was given.
TEST(GenerationRun, OutputThatIsTheCsvItselfIsRefused) {
  const std::string csv = std::string(HEADER) + "a,data,u8,1\n";
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"rows.bin", "rows.bin"}, {"rows.bin", "./rows.bin"}, {"./rows.bin", "rows.bin"},
      {"rows.bin", "soft.bin"}, {"rows.bin", "hard.bin"},   {"soft.bin", "rows.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    ScratchDir dir;
    dir.write("rows.bin", csv);
    // Each case gets its own directory, so the links are made anew for every case.
    ASSERT_EQ(::symlink("rows.bin", (dir / "soft.bin").c_str()), 0);
    ASSERT_EQ(::link((dir / "rows.bin").c_str(), (dir / "hard.bin").c_str()), 0);
    const auto result = run_tool({"generate", c.input, c.output, "0x3000"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: output `" + (dir / c.output) + "` is the input CSV file `" +
                              c.input + "`; refusing to overwrite it.\n");
    // The refusal must leave the CSV byte-for-byte unchanged.
    const Bytes kept = dir.read("rows.bin");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), csv);
  }
}

// Rows written, perhaps not as meant, are said on the error stream, one line
// each; the image and standard output are those of the rows as the generator
// reads them: of `same_image` (rows that say nothing), or of `build`.
TEST(GenerationRun, WarningsChangeNeitherImageNorOutput) {
  // When `build` is set, the expected image comes from the library instead of a second tool run on
  // `same_image`.
  struct Case {
    std::string rows, same_image, warnings;
    std::function<void(ImageBuilder&)> build = {};
  };
  // Base64 text wrapped at line breaks. It is read quietly as Base64, but as a binary file row it
  // is stored as raw text.
  const std::string wrapped = "c2Vj\ncmV0\n";
  const std::string before =
      " comes before the first namespace: it is written under namespace index 0, where a "
      "device's lookups by namespace never find it; declare a namespace first\n";
  const Case cases[] = {
      {"n,namespace\nname,data,string,hello, world\n", "n,namespace\nname,data,string,hello\n",
       "Warning: rows.csv line 3: fields after column 4 are ignored: a CSV field cannot hold a "
       "comma; use a file row\n"},
      {"n,namespace\ncert,fiel,binary,certs/a.der\n", "n,namespace\ncert,data,binary,certs/a.der\n",
       "Warning: rows.csv line 3: type `fiel` is neither `namespace` nor `file` nor `data`; the "
       "row is read as data\n"},
      {"n,namespace\nb,data,base64,c2VjcmV0!\nw,data,base64,c2Vj cmV0\nf,file,base64,junk.b64\n",
       "n,namespace\nb,data,base64,c2VjcmV0\nw,data,base64,c2VjcmV0\nf,file,base64,wrapped.b64\n",
       "Warning: rows.csv line 3: base64 value of key `b`: `!` is not Base64 data and skipped\n"
       "Warning: rows.csv line 5: base64 value of key `f`: `?` is not Base64 data and skipped\n"},
      {"k,data,u8,1\nf,file,binary,wrapped.b64\nn,namespace\n", "",
       "Warning: rows.csv line 2: key `k`" + before + "Warning: rows.csv line 3: key `f`" + before,
       [&](ImageBuilder& builder) {
         builder.add_integer("k", Encoding::u8, 1);
         builder.add("f", Encoding::binary, ValueView::text(wrapped));
         builder.add_namespace("n");
       }},
      {"n,namespace\nk,data,u8,1\nk,data,u8,2\nn,namespace\nk,data,u8,3\n", "",
       "Warning: rows.csv line 4: key `k` is written twice in namespace `n` (first at line 3); "
       "the image holds both copies\n"
       "Warning: rows.csv line 5: namespace `n` is declared again (first at line 2): the image "
       "holds both declarations, and the rows after this one go to the new one\n",
       [](ImageBuilder& builder) {
         builder.add_namespace("n");
         builder.add_integer("k", Encoding::u8, 1);
         builder.add_integer("k", Encoding::u8, 2);
         builder.add_namespace("n");
         builder.add_integer("k", Encoding::u8, 3);
       }},
  };
  // A 64-byte key file, 32 bytes of 'a' followed by 32 bytes of 'b'.
  const std::string key = std::string(32, 'a') + std::string(32, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // Every case is run through both commands; the encrypted command reads its key from key.bin.
    for (const bool encrypted : {false, true}) {
      ScratchDir dir;
      dir.write("wrapped.b64", wrapped);
      dir.write("junk.b64", "c2Vj\ncmV0?\n");
      dir.write("key.bin", key);
      std::vector<std::string> args = {encrypted ? "encrypt" : "generate", "rows.csv", "out.bin",
                                       "0x3000"};
      if (encrypted) args.insert(args.end(), {"--inputkey", "key.bin"});
      dir.write("rows.csv", HEADER + c.rows);
      const auto warned = run_tool(args, dir.path());
      EXPECT_EQ(warned.status, 0);
      EXPECT_EQ(warned.out, success_output(dir / "out.bin"));
      EXPECT_EQ(warned.err, c.warnings);
      const Bytes image = dir.read("out.bin");
      // The library is driven with the same size, format version 2 and, when encrypting, the same
      // key. It must yield the very bytes the tool wrote.
      if (c.build) {
        Bytes expected;
        MemorySink sink(expected);
        BuildOptions options{0x3000, FormatVersion::v2, std::nullopt};
        if (encrypted) options.key = EncryptionKey::from_bytes(Bytes(key.begin(), key.end()));
        ImageBuilder builder(sink, options);
        c.build(builder);
        // finish completes the image in the sink before it is compared.
        builder.finish();
        EXPECT_EQ(to_hex(image), to_hex(expected));
        // The library comparison replaces the quiet second run.
        continue;
      }
      // The quiet rows run with the same arguments, including encryption. The encrypted images can
      // only match if the output is the same on every run for the same input and key.
      dir.write("rows.csv", HEADER + c.same_image);
      const auto quiet = run_tool(args, dir.path());
      EXPECT_EQ(quiet.err, "");
      EXPECT_EQ(to_hex(image), to_hex(dir.read("out.bin")));
    }
  }
}

// The run happens in the source directory so that the sample's file rows resolve. The image is
// written by absolute path into the scratch directory.
TEST(GenerationRun, SampleCsvBuilds) {
  ScratchDir dir;
  const auto result =
      run_tool({"generate", "examples/sample.csv", dir / "sample.bin", "0x6000"}, KELP_SOURCE_DIR);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, success_output(dir / "sample.bin"));
  EXPECT_EQ(result.err, "");
  const Bytes image = dir.read("sample.bin");
  ASSERT_EQ(image.size(), 0x6000u);
  // The first row declares namespace 1, "device"; the last row's file is a 9000-byte blob.
  const auto device = test::entry(image, 0, 0);
  // The first entry of page 0 is the namespace declaration, with its name and index placed as in
  // the CSV test.
  EXPECT_EQ(to_hex(device.first(4)), "00 01 01 FF");
  EXPECT_EQ(to_hex(device.subspan(8, 17)), "64 65 76 69 63 65 00 00 00 00 00 00 00 00 00 00 01");
  std::size_t blob_indexes = 0;
  // 0x6000 holds six pages, of which the first five are regular. Each regular page holds 126
  // entries: (4096 − 64) / 32.
  for (std::size_t p = 0; p < 5; ++p) {
    for (std::size_t n = 0; n < 126; ++n) {
      const auto e = test::entry(image, p, n);
      // Only entries with type byte 0x48 and the expected key bytes count as the blob's index.
      if (e[1] != 0x48 || to_hex(e.subspan(8, 9)) != "66 69 72 6D 77 61 72 65 00") continue;
      ++blob_indexes;
      // Read low byte first, 28 23 00 00 is 0x2328, which equals 9000.
      EXPECT_EQ(to_hex(e.subspan(24, 4)), "28 23 00 00");  // total size 9000
    }
  }
  // The blob's data spreads over pages, but it gets a single index entry in the whole image.
  EXPECT_EQ(blob_indexes, 1u);
}

}  // namespace
}  // namespace kelp
