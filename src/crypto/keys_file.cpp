#include "kelp/keys_file.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "kelp/format.hpp"

namespace kelp {

Key random_key() {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    ERR_clear_error();
    throw std::runtime_error("Error: the random generator could not produce a key");
  }
  return key;
}

std::vector<std::uint8_t> keys_file_bytes(const Key& key) {
  std::vector<std::uint8_t> file(KEYS_FILE_SIZE, 0xFF);
  std::copy(key.begin(), key.end(), file.begin());
  put_u32(file, KEYS_FILE_CRC_OFFSET, crc32(key));
  return file;
}

std::string key_to_hex(const Key& key) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * key.size());
  for (const std::uint8_t byte : key) {
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0x0F];
  }
  return text;
}

std::string default_keys_file_name(const std::tm& local_time) {
  char name[64];
  std::snprintf(name, sizeof name, "keys-%02d-%02d_%02d-%02d.bin", local_time.tm_mon + 1,
                local_time.tm_mday, local_time.tm_hour, local_time.tm_min);
  return name;
}

}  // namespace kelp
