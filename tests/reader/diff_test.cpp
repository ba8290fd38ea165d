/*
 * Tests diff_content, which compares two read contents, and its text and JSON writers. content_of
 * builds a four-page version-2 image from a row callback and reads it back, so each test compares
 * contents rather than raw bytes. Items are matched by namespace name and key, so the same rows
 * written in another order produce no change. diff_text renders the change list in the text form.
 */
#include "kelp/reader_diff.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "builder_fixture.hpp"

namespace kelp {
namespace {

using test::MemoryBuilder;

Content content_of(const std::function<void(MemoryBuilder&)>& rows) {
  MemoryBuilder b(FormatVersion::v2, 4 * 4096);
  rows(b);
  return read_content(b.close());
}

std::string diff_text(const Content& a, const Content& b) {
  std::ostringstream out;
  write_diff_text(out, diff_content(a, b));
  return out.str();
}

TEST(Diff, ContentIsComparedByNamespaceNameAndKeyNotByPlace) {
  const Content before = content_of([](MemoryBuilder& b) {
    b.ns("cfg");
    b.data("a", "u8", "5");
    b.data("s", "string", "hello");
    b.ns("old");
    b.data("x", "i32", "-1");
  });
  const Content same_content_elsewhere = content_of([](MemoryBuilder& b) {
    b.primitives(0);
    b.ns("old");
    b.data("x", "i32", "-1");
    b.ns("cfg");
    b.data("s", "string", "hello");
    b.data("a", "u8", "5");
  });
  // An empty change list prints the single line "no differences".
  EXPECT_EQ(diff_text(before, same_content_elsewhere), "no differences\n");
  EXPECT_TRUE(diff_content(before, same_content_elsewhere).empty());

  const Content after = content_of([](MemoryBuilder& b) {
    b.ns("cfg");
    b.data("a", "u16", "5");
    b.data("s", "string", "hello");
    b.data("blob", "hex2bin", "00ff");
    b.ns("new");
  });
  // Namespace removals and additions are listed first, then item changes, additions and removals.
  // A change of type alone (u8 to u16 with the same value 5) counts as changed. The hex2bin value
  // is shown as a blob of 2 bytes, and dropping namespace "old" also lists its item x as removed.
  EXPECT_EQ(diff_text(before, after),
            "namespace removed: \"old\"\n"
            "namespace added: \"new\"\n"
            "changed: \"cfg\" \"a\": u8 5 -> u16 5\n"
            "added: \"cfg\" \"blob\": blob 2 bytes 00ff\n"
            "removed: \"old\" \"x\": i32 -1\n");
}

TEST(Diff, TheJsonFormNamesEveryChange) {
  const Content before = content_of([](MemoryBuilder& b) { b.data("k", "string", "a"); });
  const Content after = content_of([](MemoryBuilder& b) { b.data("k", "binary", "a"); });
  std::ostringstream out;
  write_diff_json(out, diff_content(before, after));
  // An item outside any namespace gets namespace null with namespace_index 0. In version 2, binary
  // data is reported as a blob with its size and its bytes in base64, and "YQ==" is the base64 of
  // "a".
  EXPECT_EQ(out.str(),
            "{\"schema\":\"kelp-partition-diff\",\"schema_version\":1,\"changes\":[{\"change\":"
            "\"changed\",\"namespace\":null,\"namespace_index\":0,\"key\":\"k\",\"before\":{"
            "\"type\":\"string\",\"value\":\"a\"},\"after\":{\"type\":\"blob\",\"size\":1,"
            "\"value_base64\":\"YQ==\"}}]}\n");
}

}  // namespace
}  // namespace kelp
