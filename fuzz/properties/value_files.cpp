#include "value_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "csv/row.hpp"
#include "properties.hpp"

namespace kelp::fuzz {

namespace {

constexpr const char* DIRECTORY = "/tmp/kelp_fuzz_value_files";

struct ValueFile {
  const char* name;
  std::string content;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  return bytes;
}

// Contents that suit the encodings: a number, hexadecimal and Base64 text,
// UTF-8 text, invalid UTF-8, nothing, and a blob over one page.
std::vector<ValueFile> value_files() {
  return {
      {"number", "42\n"},       {"hex", "0A0b\n"},
      {"base64", "aGk=\n"},     {"text", "h\xC3\xA9llo, w\n"},
      {"not_utf8", "\xFF\xFE"}, {"empty", ""},
      {"blob", pattern(5000)},
  };
}

// Written under a temporary name and renamed, so that processes fuzzing at
// the same time never read a half-written file.
void write_atomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + "." + std::to_string(::getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) property_failed("cannot create " + temporary);
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    property_failed("cannot write " + path);
  }
}

std::vector<std::string> create_value_files() {
  if (::mkdir(DIRECTORY, 0755) != 0 && errno != EEXIST) {
    property_failed(std::string("cannot create ") + DIRECTORY);
  }
  std::vector<std::string> paths;
  for (const auto& file : value_files()) {
    paths.push_back(std::string(DIRECTORY) + "/" + file.name);
    write_atomically(paths.back(), file.content);
  }
  return paths;
}

}  // namespace

const std::string& value_file_for(std::string_view requested_path) {
  static const std::vector<std::string> paths = create_value_files();
  return paths[requested_path.size() % paths.size()];
}

std::vector<std::uint8_t> read_fixed_value_file(const std::string& requested_path,
                                                std::string_view key, std::size_t max_bytes) {
  return read_value_file(value_file_for(requested_path), key, max_bytes);
}

}  // namespace kelp::fuzz
