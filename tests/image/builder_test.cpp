/*
 * Checks the page-based image writer reached through kelp_open, write_entry and kelp_close, mostly
 * through the MemoryBuilder fixture, by comparing built images byte by byte. Images are made of
 * 4096-byte pages. With this API the image length is the budget plus one trailing page left all
 * 0xFF, and each regular page holds a 32-byte header, a 32-byte slot, then 32-byte entries from
 * offset 64. Rejected rows surface as InputError, InsufficientSizeError, std::invalid_argument,
 * std::out_of_range, or std::logic_error after close. InputError prints an "Error:" line when
 * created, so the helpers below capture stdout to keep it out of the test log.
 */
#include "kelp/builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "builder_fixture.hpp"
#include "image_bytes.hpp"
#include "kelp/kelp.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::entry;
using test::MemoryBuilder;
using test::repeat;
using test::slot;
using test::to_hex;

// Every regular page FULL with its sequence number; the last page all 0xFF.
void expect_page_sequence(const Bytes& image, std::size_t regular_pages, std::uint8_t version) {
  // The image has regular_pages pages plus the single trailing page, e.g. budget 2 * 4096 gives 3
  // * 4096 bytes.
  ASSERT_EQ(image.size(), (regular_pages + 1) * 4096);
  for (std::size_t p = 0; p < regular_pages; ++p) {
    const Page expected(static_cast<std::uint32_t>(p), version);
    // Builds the header a fresh Page of this number and version would carry; in a closed image
    // only its first byte differs, which is set to 0xFC below.
    auto header = Bytes(expected.page_buf.begin(), expected.page_buf.begin() + 32);
    header[0] = 0xFC;
    EXPECT_EQ(to_hex(slot(image, p, 0)), to_hex(header)) << "page " << p;
  }
  // The trailing page is never written to, so all of it stays in the erased 0xFF state.
  EXPECT_EQ(to_hex(std::span(image).last(4096)), to_hex(repeat(0xFF, 4096)));
}

// Runs action with stdout captured and returns what it printed.
std::string captured_stdout_of(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    // Capture must be ended even when action throws, or the next CaptureStdout call would find
    // capture still active.
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

// The message of the InputError that `action` raises ("" when none); the
// "Error:" line its creation prints is swallowed.
std::string input_error_of(const std::function<void()>& action) {
  // Stays empty when action returns normally; other exception types pass through.
  std::string message;
  captured_stdout_of([&] {
    try {
      action();
    } catch (const InputError& error) {
      message = error.what();
    }
  });
  return message;
}

TEST(Builder, SmallestImages) {
  // Budgets of one and two pages, the smallest accepted, give images of two and three pages.
  for (std::int64_t budget : {4096, 8192}) {
    MemoryBuilder b(Page::VERSION2, budget);
    const Bytes& image = b.close();
    const auto pages = static_cast<std::size_t>(budget / 4096);
    expect_page_sequence(image, pages, Page::VERSION2);
    for (std::size_t p = 0; p < pages; ++p) {
      // Past the 32-byte header nothing is written on an empty page.
      EXPECT_EQ(to_hex(std::span(image).subspan(p * 4096 + 32, 4064)), to_hex(repeat(0xFF, 4064)));
    }
  }
}

TEST(Builder, RefusesBadBudgetsAndVersions) {
  Bytes sink;
  // A zero budget is a size problem, while a negative or non-multiple-of-4096 budget, an unknown
  // version, or a true fourth argument is a bad argument.
  EXPECT_THROW(kelp_open(sink, 0, Page::VERSION2), InsufficientSizeError);
  EXPECT_THROW(kelp_open(sink, -4096, Page::VERSION2), std::invalid_argument);
  EXPECT_THROW(kelp_open(sink, 5000, Page::VERSION2), std::invalid_argument);
  EXPECT_THROW(kelp_open(sink, 4096, 2), std::invalid_argument);
  EXPECT_THROW(kelp_open(sink, 4096, Page::VERSION2, true), std::invalid_argument);
  // None of the refusals writes anything to the sink.
  EXPECT_TRUE(sink.empty());
}

TEST(Builder, ImageLengthIsBudgetPlusOnePageWhateverTheRows) {
  for (std::uint8_t version : {Page::VERSION1, Page::VERSION2}) {
    // Six pages of budget always close to seven pages whether the rows use little or much of them.
    MemoryBuilder b(version, 6 * 4096);
    b.ns("ns");
    b.data("a", "string", std::string(1000, 'a'));
    b.data("b", "hex2bin", std::string(2000, 'F'));
    b.data("c", "i64", "-5");
    expect_page_sequence(b.close(), 6, version);
  }
}

TEST(Builder, ItemThatDoesNotFitMovesToANewPage) {
  MemoryBuilder b(Page::VERSION1);
  // 1500 characters plus the terminating zero is 1501 bytes, which needs 47 data entries plus one
  // header entry.
  b.data("a", "string", std::string(1500, 'a'));  // 48 entries
  b.data("b", "string", std::string(1500, 'b'));  // 96 entries
  // 96 + 49 = 145 exceeds the 126 entries a page holds, so the whole item starts on page 1 instead
  // of being split.
  b.data("c", "string", std::string(1500, 'c'));  // needs 49 more: page 1
  const Bytes& image = b.close();
  // 96 entries at four per byte fill exactly 24 bytes of slot 1, which read 0xAA; the bytes for
  // unused entries stay 0xFF.
  EXPECT_EQ(to_hex(slot(image, 0, 1).first(24)), to_hex(repeat(0xAA, 24)));
  EXPECT_EQ(to_hex(slot(image, 0, 1).subspan(24)), to_hex(repeat(0xFF, 8)));
  // Entry 96, the first one after the moved item, stays erased.
  EXPECT_EQ(to_hex(entry(image, 0, 96)), to_hex(repeat(0xFF, 32)));
  EXPECT_EQ(entry(image, 1, 0)[1], 0x21);
  // Page 0 was left FULL when the builder moved on.
  EXPECT_EQ(to_hex(slot(image, 0, 0).first(4)), "FC FF FF FF");
}

TEST(Builder, RunningOutOfBudget) {
  // Strings of span 63: one per page.
  MemoryBuilder b(Page::VERSION2, 2 * 4096);
  // Each string of span 63 takes its own page, so b lands on page 0 and c on page 1.
  b.data("b", "string", std::string(1983, 'b'));
  b.data("c", "string", std::string(1983, 'c'));  // page 1
  try {
    b.data("d", "string", std::string(1983, 'd'));
    FAIL() << "not refused";
  } catch (const InsufficientSizeError& error) {
    EXPECT_STREQ(
        error.what(),
        "Error: Size parameter is less than the size of data in csv.Please increase size.");
  }
  // The refusal still leaves the last page marked FULL and does not advance page_num beyond the
  // budget.
  EXPECT_EQ(b->pages.back().state(), Page::FULL);
  EXPECT_EQ(b->page_num, 1);
  const Bytes& image = b.close();
  expect_page_sequence(image, 2, Page::VERSION2);
  // The entry at offset 8 holds the first string byte, so 'c' proves page 1 kept its item.
  EXPECT_EQ(entry(image, 1, 0)[8], 'c');
}

TEST(Builder, BlobRunningOutOfBudgetKeepsItsChunks) {
  MemoryBuilder b(Page::VERSION2, 2 * 4096);
  // A 9000-byte blob needs more pages than the budget has; the chunks written before the refusal
  // stay in the image.
  EXPECT_THROW(b.bytes("blob", "binary", Bytes(9000, 7)), InsufficientSizeError);
  const Bytes& image = b.close();
  // The first and second chunks differ only in the third of these bytes, 00 then 01, counting
  // chunks across pages.
  EXPECT_EQ(to_hex(entry(image, 0, 0).subspan(1, 3)), "42 7E 00");
  EXPECT_EQ(to_hex(entry(image, 1, 0).subspan(1, 3)), "42 7E 01");
  expect_page_sequence(image, 2, Page::VERSION2);
}

TEST(Builder, NamespaceIndices) {
  MemoryBuilder b;
  b.data("before", "u8", "1");
  b.ns("one");
  b.data("x", "u8", "1");
  b.ns("one");
  b.data("y", "u8", "1");
  const Page& page = b.page();
  // Entries begin at byte 64 of the page buffer; byte 0 of an entry is its namespace index and
  // byte 24 starts its value.
  const auto ns_byte = [&](std::size_t n) { return page.page_buf[64 + 32 * n]; };
  const auto value_byte = [&](std::size_t n) { return page.page_buf[64 + 32 * n + 24]; };
  // Rows before any namespace declaration are stored under index 0.
  EXPECT_EQ(ns_byte(0), 0);
  EXPECT_EQ(ns_byte(1), 0);
  // A namespace declaration is itself an entry in namespace 0, with its new index as its value.
  EXPECT_EQ(value_byte(1), 1);
  EXPECT_EQ(ns_byte(2), 1);
  // Declaring the same name again still takes a fresh index, 2, rather than reusing 1.
  EXPECT_EQ(value_byte(3), 2);
  EXPECT_EQ(ns_byte(4), 2);
}

TEST(Builder, AtMost255Namespaces) {
  MemoryBuilder b(Page::VERSION2, 3 * 4096);
  // Each declaration is one entry, and 255 of them fill pages 0 and 1 with 126 each, leaving 3 on
  // page 2.
  for (int i = 0; i < 255; ++i) b.ns("n");
  EXPECT_EQ(b->namespace_idx, 255u);
  EXPECT_THROW(b.ns("n"), std::out_of_range);
  // The refused 256th declaration still raises namespace_idx, so the builder stays in the refusing
  // state.
  EXPECT_EQ(b->namespace_idx, 256u);
  // Items after the refused declaration are refused too, never written under a wrong index.
  EXPECT_THROW(b.data("x", "u8", "1"), std::out_of_range);
  // 255 - 252 = 3 entries on the current page, so neither refusal wrote an entry.
  EXPECT_EQ(b.page().entry_num, 255u - 2 * 126u);
}

TEST(Builder, FailedNamespaceOnExhaustedBudgetKeepsItsIncrement) {
  MemoryBuilder b(Page::VERSION2, 4096);
  // 126 one-entry items fill the single budgeted page exactly.
  b.primitives(126);
  EXPECT_THROW(b.ns("late"), InsufficientSizeError);
  // Unlike a refused key, a size refusal keeps the namespace counter raised.
  EXPECT_EQ(b->namespace_idx, 1u);
  EXPECT_EQ(b.page().state(), Page::FULL);
}

TEST(Builder, EncodingNamesIgnoreLetterCase) {
  MemoryBuilder upper, lower;
  // Each encoding name is lower-cased before lookup, so both builders must yield identical images.
  upper.data("h", "HEX2BIN", "0a0B");
  upper.data("s", "String", "hi");
  upper.data("n", "U16", "513");
  lower.data("h", "hex2bin", "0a0B");
  lower.data("s", "string", "hi");
  lower.data("n", "u16", "513");
  EXPECT_EQ(upper.close(), lower.close());
}

TEST(Builder, UnsupportedEncodingIsAnInputErrorNamingTheLowerCaseName) {
  MemoryBuilder b;
  std::string message;
  const std::string out = captured_stdout_of([&] {
    try {
      b.data("k", "Blob", "x");
    } catch (const InputError& error) {
      message = error.what();
    }
  });
  // Creating the InputError printed a blank line then "Error:".
  EXPECT_EQ(out, "\nError:\n");
  // The message names the encoding in lower case even though the row spelled it "Blob".
  EXPECT_EQ(message, "blob: Unsupported encoding");
  EXPECT_EQ(b.page().entry_num, 0u);
}

TEST(Builder, KeyLongerThan15BytesIsRefused) {
  MemoryBuilder b;
  // Both keys are 16 bytes: sixteen ASCII letters, and eight é characters of two UTF-8 bytes each,
  // so length is counted in bytes.
  const std::string keys[] = {"abcdefghijklmnop",
                              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"};
  for (const auto& key : keys) {
    EXPECT_EQ(input_error_of([&] { b.data(key, "u8", "1"); }),
              "Length of key `" + key + "` should be <= 15 characters.");
    // The same limit applies to namespace names; the capture swallows the printed "Error:" line.
    captured_stdout_of([&] { EXPECT_THROW(b.ns(key), InputError); });
  }
  // Neither a refused item nor a refused namespace consumes an entry or a namespace index.
  EXPECT_EQ(b.page().entry_num, 0u);
  EXPECT_EQ(b->namespace_idx, 0u);
}

// A zero byte would end the key in its zero-padded field: the device would
// read "de" for the key "de\0ce".
TEST(Builder, KeyHoldingAZeroByteIsRefused) {
  MemoryBuilder b;
  // The explicit length keeps the embedded zero, which a plain literal constructor would stop at.
  const std::string key("de\0ce", 5);
  const std::string message = input_error_of([&] { b.data(key, "u8", "1"); });
  captured_stdout_of([&] {
    EXPECT_THROW(b.ns(key), InputError);
    // A file row with a zero-byte key is refused on its key, before any file path is opened.
    EXPECT_THROW(write_entry(*b, std::string_view("\0", 1), "file", "u8", Value::text("x")),
                 InputError);
  });
  // The message shows the zero as the two characters \0 and counts bytes from 0, so the zero sits
  // at byte 2.
  EXPECT_EQ(message,
            "Key `de\\0ce` holds a zero byte at byte 2; a stored key ends at its first "
            "zero byte.");
  EXPECT_EQ(b.page().entry_num, 0u);
  EXPECT_EQ(b->namespace_idx, 0u);
}

TEST(Builder, RowsWithMissingFields) {
  MemoryBuilder b;
  // A missing key, a data row without an encoding, a data row without a value, or a file row
  // without a path is a bad argument.
  EXPECT_THROW(write_entry(*b, std::nullopt, "data", "u8", Value::text("1")),
               std::invalid_argument);
  EXPECT_THROW(write_entry(*b, "k", "data", std::nullopt, Value::text("1")), std::invalid_argument);
  EXPECT_THROW(write_entry(*b, "k", std::nullopt, "u8", std::nullopt), std::invalid_argument);
  EXPECT_THROW(write_entry(*b, "k", "file", "u8", std::nullopt), std::invalid_argument);
  // With no type given the row is treated as data.
  write_entry(*b, "k", std::nullopt, "u8", Value::text("1"));  // absent type: a data row
  // A namespace row needs neither encoding nor value.
  write_entry(*b, "ns", "namespace", std::nullopt, std::nullopt);
  EXPECT_EQ(b.page().entry_num, 2u);
}

TEST(Builder, UseAfterCloseIsRefused) {
  MemoryBuilder b;
  b.close();
  EXPECT_THROW(b.data("k", "u8", "1"), std::logic_error);
  EXPECT_THROW(b.ns("n"), std::logic_error);
  EXPECT_THROW(kelp_close(*b), std::logic_error);
  // The second close attempt did not append another copy of the image.
  EXPECT_EQ(b.image.size(), 5u * 4096);
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created directory's
    // path.
    char pattern[] = "/tmp/kelp_builder_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the directory and everything the test wrote into it, through the shell.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is used.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

using FileRows = TempDir;

TEST_F(FileRows, ValueComesFromTheFileBytes) {
  MemoryBuilder b;
  write_entry(*b, "s", "file", "string", Value::text(write_file("s.txt", "hi\n")));
  write_entry(*b, "n", "file", "u8", Value::text(write_file("n.txt", "42\n")));
  write_entry(*b, "h", "file", "hex2bin", Value::text(write_file("h.txt", "0a0b\n")));
  const auto page = std::span<const std::uint8_t>(b.page().page_buf);
  // Returns the n-th 32-byte entry of the current page, counting from offset 64.
  const auto at = [&](std::size_t n) { return page.subspan(64 + 32 * n, 32); };
  // The string's header entry stores length 4 in little-endian order: "hi\n" plus its terminating
  // zero, so the newline from the file is kept.
  EXPECT_EQ(to_hex(at(0).subspan(24, 2)), "04 00");
  // Entry 1 holds the string bytes themselves, newline included.
  EXPECT_EQ(to_hex(at(1).first(4)), "68 69 0A 00");
  // "42\n" is still read as the integer 42 despite the trailing newline.
  EXPECT_EQ(at(2)[24], 42);
  // Entry 3 is the hex2bin header and entry 4 holds the decoded bytes of "0a0b".
  EXPECT_EQ(to_hex(at(4).first(2)), "0A 0B");
}

TEST_F(FileRows, UpperCaseFileIsADataRow) {
  MemoryBuilder b;
  // Only the lower-case type "file" reads a file, so this is a data row whose value is the path
  // text.
  write_entry(*b, "k", "FILE", "string", Value::text("no/such/file"));
  // "no/such/file" is 12 bytes, plus the terminating zero makes 13.
  EXPECT_EQ(b.page().page_buf[64 + 24], 13);  // the path text and its zero byte
}

TEST_F(FileRows, UnreadableFilesAreRefusedWithTheirPath) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A missing path, a directory and a named pipe must each be refused.
  const std::string paths[] = {dir_ + "/missing", dir_, fifo};
  MemoryBuilder b;
  for (const auto& path : paths) {
    try {
      write_entry(*b, "k", "file", "binary", Value::text(path));
      ADD_FAILURE() << path << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("`" + path + "`"), std::string::npos)
          << error.what();
      // Read failures are plain runtime errors carrying the path in backticks, not KelpError.
      EXPECT_EQ(dynamic_cast<const KelpError*>(&error), nullptr);
    }
  }
  // The bytes C3 28 are not valid UTF-8, so a string file holding them is a bad argument.
  EXPECT_THROW(write_entry(*b, "k", "file", "string", Value::text(write_file("bad", "\xC3\x28"))),
               std::invalid_argument);
  // No failed file row left an entry behind.
  EXPECT_EQ(b.page().entry_num, 0u);
}

TEST_F(TempDir, FileSinkGetsTheSameBytesAsTheMemorySink) {
  const std::string path = dir_ + "/out.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The file sink takes the open FILE and its path, which it uses in error messages.
  auto to_file = kelp_open(Sink(file, path), 3 * 4096, Page::VERSION1);
  MemoryBuilder to_memory(Page::VERSION1, 3 * 4096);
  // Both builders receive the same rows in the same order, so their outputs can be compared byte
  // for byte.
  for (KELP* builder : {to_file.get(), to_memory.builder.get()}) {
    write_entry(*builder, "n", "namespace", {}, {});
    write_entry(*builder, "k", "data", "base64", Value::text("aGVsbG8="));
  }
  kelp_close(*to_file);
  // The FILE is closed only after kelp_close, so every page has been handed to it before it is
  // flushed.
  ASSERT_EQ(std::fclose(file), 0);
  std::ifstream in(path, std::ios::binary);
  const Bytes written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, to_memory.close());
}

TEST(Sink, FailedWriteNamesTheFile) {
  // On Linux, writes to /dev/full fail with ENOSPC, whose standard text is "No space left on
  // device".
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  auto builder = kelp_open(Sink(full, "/dev/full"), 4096, Page::VERSION2);
  try {
    // The failure surfaces from kelp_close, which writes out the pages.
    kelp_close(*builder);
    ADD_FAILURE() << "write to /dev/full succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("/dev/full"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos);
  }
  std::fclose(full);
}

TEST(Builder, SameRowsGiveTheSameImage) {
  const auto build = [] {
    MemoryBuilder b;
    b.ns("n");
    b.data("k", "string", "value");
    b.bytes("b", "binary", Bytes(6000, 3));
    return b.close();
  };
  // Building the same rows twice must give equal bytes, so no value from outside the rows enters
  // the image.
  EXPECT_EQ(build(), build());
}

}  // namespace
}  // namespace kelp
