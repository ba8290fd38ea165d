// fuzz_cipher: the entry cipher against OpenSSL's own AES-256-XTS, unit by
// unit. Input: 64 key bytes (completed with zeros), a flags byte, then either
// a page number (4 bytes), an entry and a count of entries up to the page's
// end, or (flag bit 1) any 16-byte tweak and a count of up to 300 units; the
// rest, repeated or cut to length, is the units' bytes.
#include <algorithm>
#include <optional>

#include "build_outcome.hpp"
#include "crypto/entry_cipher.hpp"
#include "crypto/xts_reference.hpp"
#include "kelp/format.hpp"
#include "properties.hpp"

namespace kelp::fuzz {

namespace {

struct Run {
  CipherDirection direction;
  Tweak first;
  std::size_t units;
};

Run read_run(InputBytes& in) {
  const std::uint8_t flags = in.byte();
  Run run{(flags & 1) != 0 ? CipherDirection::decrypt : CipherDirection::encrypt, {}, 0};
  if ((flags & 2) != 0) {
    const auto taken = in.take(TWEAK_SIZE);
    std::copy(taken.begin(), taken.end(), run.first.begin());
    run.units = in.u16() % 301;
    return run;
  }
  std::uint64_t page = 0;
  for (int i = 0; i < 4; ++i) page |= std::uint64_t{in.byte()} << (8 * i);
  const std::size_t entry = in.byte() % MAX_ENTRIES;
  run.first = tweak_for(entry_offset(page, entry));
  run.units = 1 + in.byte() % (MAX_ENTRIES - entry);
  return run;
}

// `first` plus `add` as 128-bit little-endian numbers, byte by byte.
Tweak tweak_plus(Tweak first, std::uint64_t add) {
  unsigned carry = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const unsigned sum = first[i] + (i < 8 ? (add >> (8 * i)) & 0xFF : 0) + carry;
    first[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return first;
}

Bytes units_of(std::span<const std::uint8_t> rest, std::size_t units) {
  Bytes bytes(units * SINGLE_ENTRY_SIZE, 0);
  for (std::size_t i = 0; i < bytes.size() && !rest.empty(); ++i) bytes[i] = rest[i % rest.size()];
  return bytes;
}

std::string where(const Run& run, std::size_t unit) {
  return std::string(run.direction == CipherDirection::encrypt ? "encrypting" : "decrypting") +
         ", unit " + std::to_string(unit) + " of " + std::to_string(run.units);
}

// The reference, then the entry cipher out of place and in place.
void expect_equal_to_reference(const EncryptionKey& key, const Run& run, const Bytes& in) {
  const XtsReference reference(key, run.direction);
  Bytes expected(in.size());
  for (std::size_t k = 0; k < run.units; ++k) {
    reference.transform(std::span(in).subspan(k * SINGLE_ENTRY_SIZE, SINGLE_ENTRY_SIZE),
                        tweak_plus(run.first, k * SINGLE_ENTRY_SIZE),
                        std::span(expected).subspan(k * SINGLE_ENTRY_SIZE, SINGLE_ENTRY_SIZE));
  }
  const EntryCipher cipher(key, run.direction);
  Bytes apart(in.size(), 0);
  cipher.transform(in, run.first, apart);
  Bytes in_place = in;
  cipher.transform(in_place, run.first, in_place);
  for (const Bytes* got : {&apart, &in_place}) {
    const auto differs = std::mismatch(got->begin(), got->end(), expected.begin());
    if (differs.first != got->end()) {
      property_failed(
          "the entry cipher differs from AES-256-XTS " +
          std::string(got == &apart ? "" : "in place ") +
          where(run, static_cast<std::size_t>(differs.first - got->begin()) / SINGLE_ENTRY_SIZE));
    }
  }
}

}  // namespace

void run_cipher(std::span<const std::uint8_t> input) {
  InputBytes in(input);
  Bytes key_bytes(EncryptionKey::SIZE, 0);
  const auto taken = in.take(key_bytes.size());
  std::copy(taken.begin(), taken.end(), key_bytes.begin());
  const EncryptionKey key = EncryptionKey::from_bytes(key_bytes);
  const Run run = read_run(in);
  const Bytes units = units_of(in.rest(), run.units);

  // Both take the same keys, or refuse them with the same message.
  const Outcome by_cipher = attempt([&] { EntryCipher(key, run.direction); });
  const Outcome by_reference = attempt([&] { XtsReference(key, run.direction); });
  if (by_cipher != by_reference) {
    property_failed("the entry cipher and AES-256-XTS do not refuse the same keys alike");
  }
  if (by_cipher) return;
  expect_equal_to_reference(key, run, units);
}

}  // namespace kelp::fuzz
