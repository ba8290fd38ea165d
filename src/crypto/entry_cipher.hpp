// AES-256-XTS over 32-byte entries; the tweak of an entry is its byte offset
// in the partition as a 16-byte little-endian block.
//
// XTS over a 32-byte unit is two AES passes with a tweak per unit: the tweak
// key encrypts the unit's tweak block into T, and the data key transforms the
// unit's two blocks between XORs with T and with T times alpha. Done for many
// units at once, each pass is one AES-256-ECB call over all of them, so a
// page of entries costs two cipher calls instead of one XTS set-up per entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kelp/encryption_key.hpp"
#include "kelp/format.hpp"
#include "xts_reference.hpp"

namespace kelp {

// The tweak block of a partition offset.
Tweak tweak_for(std::uint64_t offset);

// `block` times alpha in GF(2^128), blocks read little-endian (IEEE 1619):
// the mask of a unit's second AES block from that of its first.
Tweak times_alpha(const Tweak& block);

// Two AES-256-ECB key schedules, set up once and reused for every call.
class EntryCipher {
 public:
  using Direction = CipherDirection;

  // Throws std::invalid_argument for a key AES-256-XTS refuses (see
  // XtsReference), with its message.
  EntryCipher(const EncryptionKey& key, Direction direction);
  ~EntryCipher();
  EntryCipher(EntryCipher&&) noexcept;
  EntryCipher& operator=(EntryCipher&&) noexcept;

  // Transforms consecutive 32-byte units, the first under the tweak of
  // partition offset `offset` (or the block `first`), each next one under the
  // tweak 32 higher: the entries of a page from one entry on. `in` holds
  // whole units (none is fine); `out` has its size and is either `in` itself
  // or apart from it. Throws std::invalid_argument for other sizes,
  // std::runtime_error on a cipher failure.
  void transform(std::span<const std::uint8_t> in, std::uint64_t offset,
                 std::span<std::uint8_t> out) const;
  void transform(std::span<const std::uint8_t> in, const Tweak& first,
                 std::span<std::uint8_t> out) const;

 private:
  struct Contexts;
  void transform_run(const std::uint8_t* in, std::uint8_t* out, std::size_t units,
                     std::uint64_t tweak_low, std::uint64_t tweak_high) const;

  std::unique_ptr<Contexts> contexts_;
};

// One-shot encryption of a single 32-byte entry.
std::array<std::uint8_t, 32> encrypt_entry(std::span<const std::uint8_t, 32> plaintext,
                                           const Tweak& tweak, const EncryptionKey& key);

}  // namespace kelp
