// Building from a content document: the forms a document may give a value
// in, and every refusal at its JSON path.
#include "kelp/content_document.hpp"

#include <gtest/gtest.h>

#include "builder_fixture.hpp"

namespace kelp::test {
namespace {

// Every document here starts with the schema name and schema version 1; callers append the format
// version and namespaces to make one JSON object.
const std::string HEAD = R"({"schema":"kelp-partition-content","schema_version":1,)";

// Wraps a JSON array text as the namespaces of a format-version-2 document and closes the object.
std::string document(const std::string& namespaces) {
  return HEAD + R"("format_version":2,"namespaces":)" + namespaces + "}";
}

// Parses the text, builds it into an in-memory format-2 partition of `size` bytes (five 4096-byte
// pages by default) and returns the closed image; parse and build errors reach the caller.
Bytes built(const std::string& text, std::uint64_t size = 5 * 4096) {
  MemoryBuilder memory(FormatVersion::v2, size);
  ContentDocument::parse(text).build(memory.builder);
  return memory.close();
}

TEST(ContentDocument, GivesTheImageOfTheSameRowsInWriteOrder) {
  // Superseded values go before the value their "before" names.
  const std::string text = document(
      R"([{"name":null,"keys":[{"key":"n","type":"i8","value":-1}]},)"
      R"({"index":1,"name":"cfg","keys":[{"key":"a","type":"u16","value":4660},)"
      R"({"key":"s","type":"string","value":"hi"},{"key":"b","type":"blob","size":2,"value_base64":"Cgs="}],)"
      R"("superseded":[{"key":"s","type":"string","value":"old","before":1},)"
      R"({"key":"b","type":"u64","value":18446744073709551615,"before":2}]},)"
      R"({"name_hex":"6e6574","name":"ignored","keys":[]}])");
  // The expected image, written row by row straight through the builder: the unnamed namespace's
  // item first, then each superseded value just before the key value its before index names.
  MemoryBuilder rows;
  rows.data("n", "i8", "-1");
  rows.ns("cfg");
  rows.data("a", "u16", "4660");
  // before 1 puts the old "s" ahead of keys[1], the current "s".
  rows.data("s", "string", "old");
  rows.data("s", "string", "hi");
  // before 2 puts the u64 ahead of keys[2]; the blob given in Base64 is written here as its hex
  // bytes.
  rows.data("b", "u64", "18446744073709551615");
  rows.data("b", "hex2bin", "0a0b");
  // The third namespace is named from name_hex in place of name, and has no keys, so only its
  // declaration is written.
  rows.ns("net");
  EXPECT_TRUE(built(text) == rows.close());
}

TEST(ContentDocument, TakesAStringAsItsBytesAndAKeyAsHex) {
  // "hi" and its zero byte in Base64; the key "k" as hex.
  const std::string as_bytes = document(
      R"([{"name":"x","keys":[{"key_hex":"6b","key":"?","type":"string","size":3,"value_base64":"aGkA"}]}])");
  const std::string as_text =
      document(R"([{"name":"x","keys":[{"key":"k","type":"string","value":"hi"}]}])");
  // Both forms must give byte-identical images.
  EXPECT_TRUE(built(as_bytes) == built(as_text));
}

// A null format_version parses to no version rather than to an error.
TEST(ContentDocument, ReadsTheFormatVersion) {
  EXPECT_EQ(
      ContentDocument::parse(HEAD + R"("format_version":1,"namespaces":[]})").format_version(),
      FormatVersion::v1);
  EXPECT_EQ(
      ContentDocument::parse(HEAD + R"("format_version":null,"namespaces":[]})").format_version(),
      std::nullopt);
}

// One refusal case: a test name, the document text, the JSON path the error must report (empty for
// the document as a whole) and the exact message.
struct Refusal {
  const char* name;
  std::string text;
  const char* path;
  const char* message;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

// Places one key entry in a single namespace named "ns", so its errors report at
// namespaces[0].keys[0].
std::string one_value(const std::string& entry) {
  return document(R"([{"name":"ns","keys":[)" + entry + "]}]");
}

// Cases run from the document itself through its namespaces to each field of a key. A before index
// must fall within keys and must not go back. In the last case, 16000 Base64 characters decode to
// 12000 bytes, more than the three-page partition leaves room for.
const Refusal REFUSALS[] = {
    {"not_json", "{\"schema\":", "",
     "not JSON: parse error at line 1, column 11: syntax error while parsing value - unexpected "
     "end of input; expected '[', '{', or a literal"},
    {"not_an_object", "[]", "", "a content document is a JSON object, not an array"},
    {"other_schema", R"({"schema":"kelp-partition-dump","namespaces":[]})", "schema",
     "must be \"kelp-partition-content\", not \"kelp-partition-dump\""},
    {"newer_schema", R"({"schema":"kelp-partition-content","schema_version":2,"namespaces":[]})",
     "schema_version", "2 is not a schema version this build reads (1 to 1)"},
    {"format_version", HEAD + R"("format_version":3,"namespaces":[]})", "format_version",
     "must be 1, 2 or null, not 3"},
    {"no_namespaces", HEAD + "\"format_version\":2}", "namespaces", "missing"},
    {"namespaces_not_array", HEAD + R"("namespaces":{}})", "namespaces",
     "must be an array, not an object"},
    {"unnamed_later", document(R"([{"name":"a","keys":[]},{"name":null,"keys":[]}])"),
     "namespaces[1].name", "only the first namespace, index 0, has no name"},
    {"index_gap", document(R"([{"name":null,"keys":[]},{"index":2,"name":"a","keys":[]}])"),
     "namespaces[1].index",
     "2 where the build gives 1: the unnamed namespace is 0, the others 1, 2, ... in order"},
    {"name_too_long", document(R"([{"name":"sixteen_bytes_xx","keys":[]}])"), "namespaces[0].name",
     "Length of key `sixteen_bytes_xx` should be <= 15 characters."},
    {"no_keys", document(R"([{"name":"a"}])"), "namespaces[0].keys", "missing"},
    {"key_missing", one_value(R"({"type":"u8","value":1})"), "namespaces[0].keys[0].key",
     "missing"},
    {"key_too_long", one_value(R"({"key":"sixteen_bytes_xx","type":"u8","value":1})"),
     "namespaces[0].keys[0].key", "a key has at most 15 bytes and no zero byte"},
    {"key_hex_odd", one_value(R"({"key_hex":"6","type":"u8","value":1})"),
     "namespaces[0].keys[0].key_hex", "must be pairs of hexadecimal digits"},
    {"unknown_type", one_value(R"({"key":"k","type":"U8","value":1})"),
     "namespaces[0].keys[0].type",
     "`U8` is none of u8, i8, u16, i16, u32, i32, u64, i64, string, blob"},
    {"fraction", one_value(R"({"key":"k","type":"u8","value":1.5})"), "namespaces[0].keys[0].value",
     "must be an integer, not a number"},
    {"out_of_range", one_value(R"({"key":"k","type":"u8","value":256})"),
     "namespaces[0].keys[0].value", "value `256` of key `k` is out of range for u8 (0..255)"},
    {"string_not_text", one_value(R"({"key":"k","type":"string","value":7})"),
     "namespaces[0].keys[0].value", "must be a string, not an integer"},
    {"string_without_zero", one_value(R"({"key":"k","type":"string","value_base64":"aGk="})"),
     "namespaces[0].keys[0].value_base64", "a string's bytes end in its terminating zero byte"},
    {"string_not_utf8", one_value(R"({"key":"k","type":"string","value_base64":"/wA="})"),
     "namespaces[0].keys[0].value_base64", "string value of key `k` is not valid UTF-8"},
    {"base64_unpadded", one_value(R"({"key":"k","type":"blob","value_base64":"Cgs"})"),
     "namespaces[0].keys[0].value_base64",
     "is not Base64 as the documents write it (padded, no other characters)"},
    {"base64_stray_bits", one_value(R"({"key":"k","type":"blob","value_base64":"Cgt="})"),
     "namespaces[0].keys[0].value_base64",
     "is not Base64 as the documents write it (padded, no other characters)"},
    {"size_differs", one_value(R"({"key":"k","type":"blob","size":3,"value_base64":"Cgs="})"),
     "namespaces[0].keys[0].size", "3 where value_base64 holds 2 bytes"},
    {"before_past_keys",
     document(R"([{"name":"a","keys":[{"key":"k","type":"u8","value":1}],)"
              R"("superseded":[{"key":"k","type":"u8","value":0,"before":1}]}])"),
     "namespaces[0].superseded[0].before", "1 where keys holds 1 values"},
    {"before_out_of_order",
     document(R"([{"name":"a","keys":[{"key":"k","type":"u8","value":1},)"
              R"({"key":"j","type":"u8","value":1}],)"
              R"("superseded":[{"key":"j","type":"u8","value":0,"before":1},)"
              R"({"key":"k","type":"u8","value":0,"before":0}]}])"),
     "namespaces[0].superseded[1].before", "is not in write order"},
    {"no_room",
     one_value(R"({"key":"k","type":"blob","value_base64":")" + std::string(16000, 'A') + R"("})"),
     "namespaces[0].keys[0].value_base64", "no room left in the partition"},
};

// Parameterised over REFUSALS.
class ContentDocumentRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ContentDocumentRefusal, NamesThePathInTheDocument) {
  const Refusal& refusal = GetParam();
  try {
    // Three pages instead of the default five, so the no_room case overflows; a build that
    // succeeds fails the test.
    built(refusal.text, 3 * 4096);
    FAIL() << "built";
  } catch (const ContentDocumentError& error) {
    // Both the path and the message must match exactly, so any change in wording fails its case.
    EXPECT_EQ(error.path(), refusal.path);
    EXPECT_EQ(error.what(), std::string(refusal.message));
  }
}

// Each instance is named after its case's name field, so those names must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ContentDocumentRefusal, testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelp::test
