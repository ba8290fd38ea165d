/*
 * Tests the call interface. kelp_open starts a builder over a byte vector or a FILE sink, with a
 * size budget, a format version and an optional encryption key. write_entry adds one row of key,
 * type, encoding and value at a time, and kelp_close writes the whole image to the sink, which
 * receives nothing before. The tests cover refused arguments, what input errors print on standard
 * output, rows whose value is read from a file, how the forms of a key map to images, and the
 * refusal of any call after close.
 */
#include "kelp/call_interface.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "image_bytes.hpp"
#include "run_tool.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::entry;
using test::ScratchDir;
using test::to_hex;

// What `action` printed on standard output.
std::string stdout_of(const std::function<void()>& action) {
  // The capture is ended before rethrowing, so a failing action does not leave standard output
  // captured for the next capture.
  testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

TEST(CallInterface, RefusesBadBudgetsVersionsAndKeys) {
  Bytes sink;
  // A zero budget is too small. A negative budget, or 5000 (not a whole number of 4096-byte
  // pages), is invalid. The plain number 2 is refused where VERSION2 is accepted. Encryption needs
  // a key, and the two-byte "00ff" is refused. No refusal writes to the sink.
  EXPECT_THROW(kelp_open(sink, 0, VERSION2), InsufficientSizeError);
  EXPECT_THROW(kelp_open(sink, -4096, VERSION2), std::invalid_argument);
  EXPECT_THROW(kelp_open(sink, 5000, VERSION2), std::invalid_argument);
  EXPECT_THROW(kelp_open(sink, 4096, 2), std::invalid_argument);
  EXPECT_THROW(kelp_open(sink, 4096, VERSION2, true), std::invalid_argument);
  EXPECT_THROW(kelp_open(sink, 4096, VERSION2, true, "00ff"), std::invalid_argument);
  EXPECT_TRUE(sink.empty());
}

TEST(CallInterface, NothingReachesTheSinkBeforeClose) {
  Bytes image;
  auto builder = kelp_open(image, 0x20000, VERSION2);
  for (int i = 0; i < 300; ++i) write_entry(*builder, "k", "data", "u8", Value::text("1"));
  write_entry(*builder, "b", "data", "binary", Value::bytes(Bytes(9000, 1)));
  EXPECT_TRUE(image.empty());
  kelp_close(*builder);
  // The image is one 4096-byte page longer than the budget: 0x20000 gives 0x21000, and in the
  // use-after-close test 4096 gives 8192.
  EXPECT_EQ(image.size(), 0x21000u);
  EXPECT_EQ(builder->version(), VERSION2);
}

TEST(CallInterface, InputErrorsPrintErrorOnStandardOutput) {
  Bytes image;
  auto builder = kelp_open(image, 4096, VERSION2);
  std::string message;
  const std::string out = stdout_of([&] {
    try {
      // The encoding is matched without regard to case: "Blob" is reported as "blob".
      write_entry(*builder, "k", "data", "Blob", Value::text("x"));
    } catch (const InputError& error) {
      message = error.what();
    }
  });
  // An InputError prints this on standard output as it is thrown.
  EXPECT_EQ(out, "\nError:\n");
  EXPECT_EQ(message, "blob: Unsupported encoding");
  // Other failures print nothing.
  EXPECT_EQ(stdout_of([&] {
              EXPECT_THROW(write_entry(*builder, "k", "data", "u8", Value::text("x")),
                           std::invalid_argument);
            }),
            "");
  kelp_close(*builder);
  // Neither refused row was written: the first entry is still 32 bytes of 0xFF.
  EXPECT_EQ(to_hex(entry(image, 0, 0)), to_hex(test::repeat(0xFF, 32)));
}

// Rows the generator warns about go through the call interface without a word.
TEST(CallInterface, RowsTheGeneratorWarnsAboutPrintNothing) {
  Bytes image;
  auto builder = kelp_open(image, 4096, VERSION2);
  // Standard error is captured too; none of these rows (a repeated key, an unknown type, an odd
  // base64 value) prints on either stream.
  testing::internal::CaptureStderr();
  const std::string out = stdout_of([&] {
    write_entry(*builder, "early", "data", "u8", Value::text("1"));
    write_entry(*builder, "cert", "fiel", "binary", Value::text("certs/a.der"));
    write_entry(*builder, "early", "data", "base64", Value::text("c2VjcmV0!"));
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, "");
  kelp_close(*builder);
}

TEST(CallInterface, RowsWithMissingFields) {
  Bytes image;
  auto b = kelp_open(image, 4096, VERSION2);
  // A data row needs a key, an encoding and a value, and a file row needs a value.
  EXPECT_THROW(write_entry(*b, std::nullopt, "data", "u8", Value::text("1")),
               std::invalid_argument);
  EXPECT_THROW(write_entry(*b, "k", "data", std::nullopt, Value::text("1")), std::invalid_argument);
  EXPECT_THROW(write_entry(*b, "k", std::nullopt, "u8", std::nullopt), std::invalid_argument);
  EXPECT_THROW(write_entry(*b, "k", "file", "u8", std::nullopt), std::invalid_argument);
  write_entry(*b, "k", std::nullopt, "u8", Value::text("1"));  // absent type: a data row
  // A namespace row needs neither encoding nor value.
  write_entry(*b, "ns", "namespace", std::nullopt, std::nullopt);
  kelp_close(*b);
  // Byte 8 of an entry holds the key's first character: entry 0 is the row `k`, entry 1 the
  // namespace `ns`.
  EXPECT_EQ(entry(image, 0, 0)[8], 'k');
  EXPECT_EQ(entry(image, 0, 1)[8], 'n');
}

TEST(CallInterface, KeyFormsGiveTheSameImage) {
  std::string raw(64, '\0');
  // Byte i is i*5+1; hex spells the same 64 bytes as 128 upper-case digits.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 5 + 1);
  std::string hex;
  for (const char c : raw) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
    hex += digits;
  }
  const auto build = [](std::string_view key) {
    Bytes image;
    auto b = kelp_open(image, 4096, VERSION2, true, key);
    write_entry(*b, "k", "data", "string", Value::text("secret"));
    kelp_close(*b);
    return image;
  };
  const Bytes from_raw = build(raw);
  EXPECT_EQ(from_raw, build(hex));
  // 64 hexadecimal digits are 64 raw bytes, the same as 128 digits spelling their codes.
  const std::string digits = hex.substr(0, 64);
  std::string spelled;
  for (const char c : digits) spelled += to_hex(Bytes{static_cast<std::uint8_t>(c)});
  EXPECT_EQ(build(digits), build(spelled));
  // 64 digits used as a key are raw bytes, not the 32 bytes they would spell, so the image
  // differs.
  EXPECT_NE(build(digits), from_raw);
  Bytes plain;
  // Without encryption the key is ignored.
  auto b = kelp_open(plain, 4096, VERSION2, false, raw);  // key not used
  write_entry(*b, "k", "data", "string", Value::text("secret"));
  kelp_close(*b);
  EXPECT_NE(from_raw, plain);
  // The first 64 bytes match between the encrypted and plain images, so encryption leaves them as
  // they are.
  EXPECT_EQ(Bytes(from_raw.begin(), from_raw.begin() + 64),
            Bytes(plain.begin(), plain.begin() + 64));
}

TEST(CallInterface, UseAfterCloseIsRefused) {
  Bytes image;
  auto b = kelp_open(image, 4096, VERSION2);
  kelp_close(*b);
  // The closed state is checked first: even a 17-character key, which open builders refuse as too
  // long, gives logic_error here.
  EXPECT_THROW(write_entry(*b, "k", "data", "u8", Value::text("1")), std::logic_error);
  EXPECT_THROW(write_entry(*b, "abcdefghijklmnopq", "data", "u8", Value::text("1")),
               std::logic_error);
  EXPECT_THROW(kelp_close(*b), std::logic_error);
  // The image holds only what the first close wrote.
  EXPECT_EQ(image.size(), 2u * 4096);
}

TEST(CallInterface, ValueOwnsItsText) {
  Bytes image;
  auto b = kelp_open(image, 4096, VERSION2);
  // The value is built from a temporary string and moved in, so the builder must keep its own copy
  // of the text.
  std::optional<Value> value = Value::text(std::string("owned text"));
  write_entry(*b, "k", "data", "string", std::move(value));
  kelp_close(*b);
  // The stored string is the 10 characters plus a zero byte.
  EXPECT_EQ(to_hex(entry(image, 0, 1).first(11)),
            to_hex(Bytes{'o', 'w', 'n', 'e', 'd', ' ', 't', 'e', 'x', 't', 0}));
}

TEST(FileRows, ValueComesFromTheFileBytes) {
  ScratchDir dir;
  Bytes image;
  auto b = kelp_open(image, 4096, VERSION2);
  // A file row's value is the file's bytes, read with the row's encoding.
  write_entry(*b, "s", "file", "string", Value::text(dir.write("s.txt", "hi\n")));
  write_entry(*b, "n", "file", "u8", Value::text(dir.write("n.txt", "42\n")));
  write_entry(*b, "h", "file", "hex2bin", Value::text(dir.write("h.txt", "0a0b\n")));
  // Only lower-case "file" makes a file row; "FILE" is a data row whose value is the path text
  // itself.
  write_entry(*b, "k", "FILE", "string", Value::text("no/such/file"));  // a data row
  kelp_close(*b);
  // The string's length is 4, little-endian: "hi\n" and its zero byte.
  EXPECT_EQ(to_hex(entry(image, 0, 0).subspan(24, 2)), "04 00");
  // A string file keeps its trailing newline.
  EXPECT_EQ(to_hex(entry(image, 0, 1).first(4)), "68 69 0A 00");
  // A number file's trailing newline is ignored: "42\n" gives 42.
  EXPECT_EQ(entry(image, 0, 2)[24], 42);
  EXPECT_EQ(to_hex(entry(image, 0, 4).first(2)), "0A 0B");
  EXPECT_EQ(entry(image, 0, 5)[1], 0x48);  // the blob's index entry
  EXPECT_EQ(entry(image, 0, 6)[24], 13);   // the path text and its zero byte
}

TEST(FileRows, UnreadableFilesAreRefusedWithTheirPath) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A missing path, a directory and a FIFO: each is refused with a plain runtime_error that quotes
  // the path, not with a KelpError.
  const std::string paths[] = {dir / "missing", dir.path(), dir / "fifo"};
  Bytes image;
  auto b = kelp_open(image, 4096, VERSION2);
  for (const auto& path : paths) {
    try {
      write_entry(*b, "k", "file", "binary", Value::text(path));
      ADD_FAILURE() << path << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("`" + path + "`"), std::string::npos)
          << error.what();
      EXPECT_EQ(dynamic_cast<const KelpError*>(&error), nullptr);
    }
  }
  // File bytes that the string encoding refuses give invalid_argument.
  EXPECT_THROW(write_entry(*b, "k", "file", "string", Value::text(dir.write("bad", "\xC3\x28"))),
               std::invalid_argument);
  kelp_close(*b);
  // No refused row reached the image.
  EXPECT_EQ(to_hex(entry(image, 0, 0)), to_hex(test::repeat(0xFF, 32)));
}

// A file too large for its row is refused from its size, before it is read:
// the same InputError as the value itself would give for strings and blobs.
TEST(FileRows, FilesTooLargeForTheirRowAreRefusedUnread) {
  ScratchDir dir;
  // truncate sets the size without writing any bytes, so the 3000000000-byte files take no disk
  // space.
  const auto sparse = [&](const std::string& name, off_t size) {
    const std::string path = dir.write(name, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  struct Case {
    std::uint8_t version;
    std::string encoding;
    off_t size;
    std::string message;  // of the InputError; empty for another failure
  };
  // The string case reports 5001, the file's size plus its zero byte. With VERSION1, binary is
  // held to the same 1984 bytes, while VERSION2 counts chunks. base64 and u8 files are refused by
  // another error that quotes the size.
  const Case cases[] = {
      {VERSION2, "string", 5000,
       " Input File: Size (5001) exceeds max allowed length `1984` bytes for key `k`."},
      {VERSION1, "binary", 3000000000,
       " Input File: Size (3000000000) exceeds max allowed length `1984` bytes for key `k`."},
      {VERSION2, "binary", 3000000000,
       " Input File: Size (3000000000) of key `k` needs more than 255 chunks; a blob may have "
       "at most 255."},
      {VERSION2, "base64", 3000000000, ""},
      {VERSION2, "u8", 3000000000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding + " " + std::to_string(c.size));
    const std::string path = sparse("big-" + c.encoding, c.size);
    Bytes image;
    auto b = kelp_open(image, 4096, c.version);
    try {
      // Captured because an InputError also prints on standard output.
      stdout_of([&] { write_entry(*b, "k", "file", c.encoding, Value::text(path)); });
      ADD_FAILURE() << "read";
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(c.message, "") << error.what();
      EXPECT_NE(std::string(error.what()).find("3000000000 bytes"), std::string::npos)
          << error.what();
    }
  }
}

TEST(CallInterface, FileSinkGetsTheSameBytesAsTheMemorySink) {
  ScratchDir dir;
  const std::string path = dir / "out.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Writes the same rows to a file sink and a memory sink; after close the file must hold exactly
  // the vector's bytes.
  auto to_file = kelp_open(Sink(file, path), 3 * 4096, VERSION1);
  Bytes image;
  auto to_memory = kelp_open(image, 3 * 4096, VERSION1);
  for (KELP* builder : {to_file.get(), to_memory.get()}) {
    write_entry(*builder, "n", "namespace", {}, {});
    write_entry(*builder, "k", "data", "base64", Value::text("aGVsbG8="));
  }
  kelp_close(*to_file);
  kelp_close(*to_memory);
  // fclose comes after kelp_close so that anything still buffered in the FILE reaches the disk
  // before the file is read back.
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_EQ(dir.read("out.bin"), image);
}

TEST(CallInterface, FailedWriteNamesTheFile) {
  // Every write to /dev/full fails for lack of space, and the image is only written at close, so
  // close is the call that must throw. The error names both the path given to Sink and the
  // system's message.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  auto builder = kelp_open(Sink(full, "/dev/full"), 4096, VERSION2);
  try {
    kelp_close(*builder);
    ADD_FAILURE() << "write to /dev/full succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("/dev/full"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos);
  }
  std::fclose(full);
}

}  // namespace
}  // namespace kelp
