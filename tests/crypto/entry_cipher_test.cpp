/*
 * Tests the cipher that encrypts each 32-byte entry with XTS-AES-256 under a tweak taken from the
 * entry's byte offset, the encryption key type, and images built with a key. Published vectors and
 * long runs of units are checked twice: once through EntryCipher and once through XtsReference,
 * which the comments describe as OpenSSL's XTS. Further tests cover GF(2^128) doubling, the
 * refusal of keys whose two halves are equal, the whole-unit size rule, the tweak's byte layout,
 * and hex key parsing, including that refused keys never leak into error messages. The
 * parameterized tests build one set of rows with and without a key for each format version and
 * compare the two images slot by slot. A guard test checks that those rows really produce short
 * entries, spread blobs and late chunks.
 */
#include "crypto/entry_cipher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "image_bytes.hpp"
#include "kelp/call_interface.hpp"
#include "kelp/image_builder.hpp"

namespace kelp {
namespace {

using test::Bytes;
using test::entry;
using test::from_hex;
using test::repeat;
using test::slot;
using test::to_hex;

// IEEE 1619 XTS-AES-256 vectors 10 and 11: Key1 then Key2.
constexpr std::string_view IEEE_KEY_HEX =
    "2718281828459045235360287471352662497757247093699959574966967627"
    "3141592653589793238462643383279502884197169399375105820974944592";

// Parsed once from 128 hex digits into 64 bytes: Key1, then Key2. Every test that needs a key that
// XTS accepts shares it.
const EncryptionKey IEEE_KEY = EncryptionKey::from_hex(IEEE_KEY_HEX);

// Gives an upper-case copy, so the test can show that from_hex reads either case. Each char is
// cast to unsigned char first, because std::toupper is undefined for negative values other than
// EOF.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return out;
}

// Decrypts starting at byte offset `offset`, so the tweak is that offset. The image test uses it
// to decrypt each entry on its own at p * 4096 + 64 + 32 * n.
Bytes decrypt_unit(const EncryptionKey& key, std::span<const std::uint8_t> ciphertext,
                   std::uint64_t offset) {
  Bytes plain(ciphertext.size());
  EntryCipher(key, EntryCipher::Direction::decrypt).transform(ciphertext, offset, plain);
  return plain;
}

// Published XTS-AES-256 vectors over 32-byte data units. The IEEE 1619
// vectors 10 to 14 have units of 512 bytes; their first 32 bytes are the
// 32-byte unit of the same tweak, as XTS masks each block by its own
// position alone. The others are NIST CAVS XTSGenAES256 cases of
// DataUnitLen 256, with the tweak as a data unit sequence number or as 16
// bytes.
struct Vector {
  const char* name;
  const char* key;
  std::uint64_t sequence_number;  // the tweak, unless `tweak` is given
  const char* tweak;              // 16 bytes in hex, or nullptr
  // Each plaintext and ciphertext is 64 hex digits, exactly one 32-byte unit, which is why the
  // loops below size their output buffers at 32.
  const char* plaintext;
  const char* ciphertext;
};

// The bytes 0x00 to 0x1f, the first 32 bytes of the 512-byte plaintext that vectors 10 to 14
// share.
constexpr const char* IEEE_PLAINTEXT =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The IEEE rows give tweaks from 0xff up to 0xffffffffff as sequence numbers, which are passed as
// offsets. The 128-bit tweak rows set sequence_number to 0, which is ignored because `tweak` is
// given.
const Vector VECTORS[] = {
    {"IEEE 1619 vector 10", IEEE_KEY_HEX.data(), 0xff, nullptr, IEEE_PLAINTEXT,
     "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b"},
    {"IEEE 1619 vector 11", IEEE_KEY_HEX.data(), 0xffff, nullptr, IEEE_PLAINTEXT,
     "77a31251618a15e6b92d1d66dffe7b50b50bad552305ba0217a610688eff7e11"},
    {"IEEE 1619 vector 12", IEEE_KEY_HEX.data(), 0xffffff, nullptr, IEEE_PLAINTEXT,
     "e387aaa58ba483afa7e8eb469778317ecf4cf573aa9d4eac23f2cdf914e4e200"},
    {"IEEE 1619 vector 13", IEEE_KEY_HEX.data(), 0xffffffff, nullptr, IEEE_PLAINTEXT,
     "bf53d2dade78e822a4d949a9bc6766b01b06a8ef70d26748c6a7fc36d80ae4c5"},
    {"IEEE 1619 vector 14", IEEE_KEY_HEX.data(), 0xffffffffff, nullptr, IEEE_PLAINTEXT,
     "64497e5a831e4a932c09be3e5393376daa599548b816031d224bbf50a818ed23"},
    {"CAVS sequence number, encrypt 1",
     "ef010ca1a3663e32534349bc0bae62232a1573348568fb9ef41768a7674f507a"
     "727f98755397d0e0aa32f830338cc7a926c773f09e57b357cd156afbca46e1a0",
     187, nullptr, "ed98e01770a853b49db9e6aaf88f0a41b9b56e91a5a2b11d40529254f5523e75",
     "ca20c55e8dc149687d2541de39c3df6300bb5a163c10ced3666b1357db8bd39d"},
    {"CAVS sequence number, encrypt 2",
     "c4e6b37e1075969d41a7601aa105dd41b18200a028da1f79f55c4d2db478c4e9"
     "8d9ed491cfe52f31ecb7cbb4891eb779e057392b3b27c19cbe9b4875c8c31c22",
     223, nullptr, "87ede402d0561359799a41be042ced9a8e15639165ef1a4d2f6785c394d61e5f",
     "a51037198f3f9fe5d05bef52363acec40e86e3abb834180348d2e08627733e65"},
    {"CAVS sequence number, decrypt 1",
     "6392c0aeba7f6a217af6ff9fb2e7564796481bd4f20ecd6c60f72ed140a5f2da"
     "cddc094b3957c64e9da9e094ef838b63f5bd800a3cd35c9193cff6373979447e",
     7, nullptr, "af4a29ab37e9fc4d8ac179ce02392622d28bc4039d11de0ffaa832ec186b4562",
     "1ed5587b6116f6449d4be4cf6a614da0c21b018b157305e50aa38036ec90731f"},
    {"CAVS sequence number, decrypt 2",
     "d0d1dc89c47fb2c84b93fe015d3ba31dea9c2e84ab8ca7c6b92408408cc4a15a"
     "9fb0b9ce112530ad136f9c880925206a51b09054a215a9055feb30873ddc0e46",
     234, nullptr, "3c26d47190ddd3427c30171063a47edd68ac5635ebb3bff0c9d220e5bbbb9d2e",
     "5595a9a5cf2e7add6f39a2e546b91d5fb9c11237069e0b4a3bc674991909d6cc"},
    {"CAVS 128-bit tweak, encrypt 1",
     "1ea661c58d943a0e4801e42f4b0947149e7f9f8e3e68d0c7505210bd311a0e7c"
     "d6e13ffdf2418d8d1911c004cda58da3d619b7e2b9141e58318eea392cf41b08",
     0, "adf8d92627464ad2f0428e84a9f87564",
     "2eedea52cd8215e1acc647e810bbc3642e87287f8d2e57e36c0a24fbc12a202e",
     "cbaad0e2f6cea3f50b37f934d46a9b130b9d54f07e34f36af793e86f73c6d7db"},
    {"CAVS 128-bit tweak, encrypt 2",
     "e149be00177d76b7c1d85bcbb6b5054ee10b9f51cd73f59e0840628b9e7d854e"
     "2e1c0ab0537186a2a7c314bbc5eb23b6876a26bcdbf9e6b758d1cae053c2f278",
     0, "0ea18818fab95289b1caab4e61349501",
     "f5f101d8e3a7681b1ddb21bd2826b24e32990bca49b39291b5369a9bca277d75",
     "5bf2479393cc673306fbb15e72600598e33d4d8a470727ce098730fd80afa959"},
    {"CAVS 128-bit tweak, decrypt 1",
     "d6c4cf73c639e025654dd3232fe3aa7138f21bc8922271b4a6c0af999100b6b5"
     "e380ec7ec8da88e6816cd7f4f26e7ac0f86e4caac3be55234ebcd4347cda2fa5",
     0, "041f41fa30b78898040b5e0ecba27d2b",
     "b8f33dd38c138daca227728e19b62c4ad5ad516ee2c3af3431097ff281956d7d",
     "d083f37a6160ac25c3229800ae0721d94bf6a9ff2f73a418544e6c787cbcd34a"},
    {"CAVS 128-bit tweak, decrypt 2",
     "cec5a8b7461bd2726d731a33993338f42ce0d25f7f507c65626b52528bb9e3b2"
     "83270566f99d0b8a803fd4b59b96867af0afee35b7748134b93ca689662e7271",
     0, "cedcade41522aad2f1f9b64ef0bb6244",
     "02304f2975fb7e8db98b6a6bafffcd5c7e7a0141b8fa7623ca3440ca95449549",
     "8fdba53d625a581ba797ae46eca318ee340365d6ae2f7180a8b95a3371c0f01b"},
};

// A sequence number becomes a tweak through tweak_for, little-endian as
// TweakIsTheOffsetLittleEndian shows. A hex tweak's 16 bytes are copied byte for byte, in the
// order written.
Tweak tweak_of(const Vector& v) {
  if (v.tweak == nullptr) return tweak_for(v.sequence_number);
  Tweak tweak{};
  const Bytes bytes = from_hex(v.tweak);
  std::copy(bytes.begin(), bytes.end(), tweak.begin());
  return tweak;
}

// Both ways, through the entry cipher (by offset where the tweak is one) and
// through OpenSSL's XTS.
TEST(EntryCipher, PublishedXtsAes256Vectors) {
  // Each vector runs both ways: encrypting maps plaintext to ciphertext, and decrypting swaps the
  // roles of `in` and `expected`.
  for (const Vector& v : VECTORS) {
    SCOPED_TRACE(v.name);
    const EncryptionKey key = EncryptionKey::from_hex(v.key);
    const Bytes plaintext = from_hex(v.plaintext);
    const Bytes ciphertext = from_hex(v.ciphertext);
    for (const auto direction : {CipherDirection::encrypt, CipherDirection::decrypt}) {
      const bool encrypting = direction == CipherDirection::encrypt;
      const Bytes& in = encrypting ? plaintext : ciphertext;
      const Bytes& expected = encrypting ? ciphertext : plaintext;
      Bytes by_cipher(32);
      const EntryCipher cipher(key, direction);
      // A tweak that fits in 64 bits goes through the offset overload. A 128-bit CAVS tweak cannot
      // be written as an offset, so it goes through the Tweak overload.
      if (v.tweak == nullptr) {
        cipher.transform(in, v.sequence_number, by_cipher);
      } else {
        cipher.transform(in, tweak_of(v), by_cipher);
      }
      EXPECT_EQ(to_hex(by_cipher), to_hex(expected)) << (encrypting ? "encrypt" : "decrypt");
      Bytes by_reference(32);
      // The reference always gets the full 16-byte tweak, so both paths are held to the same
      // expected bytes.
      XtsReference(key, direction).transform(in, tweak_of(v), by_reference);
      EXPECT_EQ(to_hex(by_reference), to_hex(expected)) << (encrypting ? "encrypt" : "decrypt");
    }
  }
}

// The tweak `first` plus `add`, as 128-bit little-endian numbers.
Tweak tweak_plus(Tweak first, std::uint64_t add) {
  // Adds byte by byte, least significant byte first. `add` feeds only bytes 0 to 7, and a carry
  // out of byte 15 is dropped, so the sum wraps modulo 2^128. Example: low = 2^64 - 64 plus 64
  // turns byte 0 from 0xC0 into 0x00 with a carry, bytes 1 to 7 from 0xFF into 0x00, and byte 8
  // into 0x01, which is 2^64.
  unsigned carry = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const unsigned sum = first[i] + (i < 8 ? (add >> (8 * i)) & 0xFF : 0) + carry;
    first[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return first;
}

// Puts `low` into bytes 0 to 7 and `high` into bytes 8 to 15, each little-endian, so a test can
// place a tweak anywhere in the 128-bit range.
Tweak tweak_from(std::uint64_t low, std::uint64_t high) {
  Tweak tweak{};
  for (std::size_t i = 0; i < 8; ++i) {
    tweak[i] = static_cast<std::uint8_t>(low >> (8 * i));
    tweak[8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
  }
  return tweak;
}

// Byte i is (i * 131 + seed) mod 256. Neighbouring 16-byte blocks therefore differ, so a block put
// in the wrong place, or masked under the wrong tweak, shows in the hex.
Bytes seeded_bytes(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + seed);
  return bytes;
}

// A run of units in one call equals OpenSSL's XTS unit by unit, each under
// the tweak 32 above the one before: pages, single entries, runs longer than
// one pair of AES calls, and tweaks that carry past 64 bits or wrap.
TEST(EntryCipher, RunsEqualXtsUnitByUnit) {
  // The first 32 key bytes repeated, so the data key and tweak key halves are equal. XTS refuses
  // to encrypt under such a key, so this key is only compared while decrypting.
  Bytes equal_halves = from_hex(IEEE_KEY_HEX.substr(0, 64));
  equal_halves.insert(equal_halves.end(), equal_halves.begin(), equal_halves.end());
  // In "carry into bit 64", unit 2 sits at (2^64 - 64) + 64 = 2^64. In the "between two pairs" run
  // the carry comes at unit 4096 / 32 = 128. In "carry into bit 120", unit 1 wraps the low half,
  // and the carry ripples through the 56 set bits of `high` into bit 120. In "wrap past 2^128",
  // unit 1 has tweak 0 and unit 2 has tweak 32.
  const struct {
    const char* name;
    Tweak first;
    std::size_t units;
  } runs[] = {
      {"page 0, all entries", tweak_for(0x40), 126},
      {"last entry of page 0", tweak_for(0xFE0), 1},
      {"last page of a 16 TiB partition", tweak_for(entry_offset(0xFFFFFFFF, 0)), 126},
      {"more units than one pair of AES calls takes", tweak_for(0x40), 300},
      {"no unit", tweak_for(0x40), 0},
      {"carry into bit 64", tweak_from(~std::uint64_t{0} - 63, 0), 4},
      {"carry into bit 64 between two pairs of AES calls", tweak_from(~std::uint64_t{0} - 4095, 0),
       200},
      {"carry into bit 120", tweak_from(~std::uint64_t{0} - 31, 0x00FFFFFFFFFFFFFF), 2},
      {"wrap past 2^128", tweak_from(~std::uint64_t{0} - 31, ~std::uint64_t{0}), 3},
  };
  // `encrypts` is false only for the equal-halves key, and the loop below skips the encrypt
  // direction for it.
  struct Key {
    const char* name;
    EncryptionKey key;
    bool encrypts;  // XTS encrypts under it
  };
  const Key keys[] = {
      {"IEEE key", IEEE_KEY, true},
      {"counting key", EncryptionKey::from_bytes(seeded_bytes(64, 1)), true},
      {"equal halves", EncryptionKey::from_bytes(equal_halves), false},
  };
  for (const Key& key : keys) {
    for (const auto direction : {CipherDirection::encrypt, CipherDirection::decrypt}) {
      if (direction == CipherDirection::encrypt && !key.encrypts) continue;
      const EntryCipher cipher(key.key, direction);
      const XtsReference reference(key.key, direction);
      for (const auto& run : runs) {
        SCOPED_TRACE(std::string(key.name) + ", " + run.name +
                     (direction == CipherDirection::encrypt ? ", encrypt" : ", decrypt"));
        // The expected bytes are built one 32-byte unit at a time, with unit k under run.first +
        // 32k, because the tweak advances by each unit's byte offset. The "no unit" run gives
        // empty spans, which must be accepted and leave an empty result.
        const Bytes in = seeded_bytes(run.units * 32, 7);
        Bytes expected(in.size());
        for (std::size_t k = 0; k < run.units; ++k) {
          reference.transform(std::span(in).subspan(k * 32, 32), tweak_plus(run.first, k * 32),
                              std::span(expected).subspan(k * 32, 32));
        }
        // The output goes first into a separate zeroed buffer, and then into the input buffer
        // itself, to show that transform gives the same bytes when its input and output alias.
        Bytes apart(in.size(), 0);
        cipher.transform(in, run.first, apart);
        EXPECT_EQ(to_hex(apart), to_hex(expected));
        Bytes in_place = in;
        cipher.transform(in_place, run.first, in_place);
        EXPECT_EQ(to_hex(in_place), to_hex(expected));
      }
    }
  }
}

// times_alpha shifts the 128-bit value left by one bit, with byte 0 least significant, and XORs
// 0x87 into byte 0 when bit 127 falls out. For all 0xFF bytes, byte 0 becomes 0xFE ^ 0x87 = 0x79.
// In the last case, byte 1 gives 0x81 << 1 = 0x02 and carries 1 into byte 2, while byte 15 goes
// from 0x40 to 0x80 without overflow.
TEST(EntryCipher, DoublingIsLittleEndianInGf128) {
  const struct {
    const char* block;
    const char* doubled;
  } cases[] = {
      {"01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      // Bit 63 moves into bit 64: from byte 7 to byte 8.
      {"00 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00",
       "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},
      // Bit 127 falls out and comes back as x^7 + x^2 + x + 1.
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80",
       "87 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80",
       "85 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF",
       "79 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
      {"00 81 00 00 00 00 00 00 00 00 00 00 00 00 00 40",
       "00 02 01 00 00 00 00 00 00 00 00 00 00 00 00 80"},
  };
  for (const auto& c : cases) {
    Tweak block{};
    const Bytes bytes = from_hex(c.block);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    EXPECT_EQ(to_hex(times_alpha(block)), c.doubled) << c.block;
  }
}

// OpenSSL refuses to encrypt under equal halves and decrypts under them; the
// entry cipher takes the same keys, with the same message.
TEST(EntryCipher, RefusesTheKeysXtsRefuses) {
  // This builds the same equal-halves key as the runs test, so the refusal checked here is the one
  // that test relies on.
  Bytes equal_halves = from_hex(IEEE_KEY_HEX.substr(0, 64));
  equal_halves.insert(equal_halves.end(), equal_halves.begin(), equal_halves.end());
  const EncryptionKey key = EncryptionKey::from_bytes(equal_halves);
  // The exact message names the key halves, not the key bytes, so a refused key is never echoed.
  try {
    EntryCipher(key, CipherDirection::encrypt);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "encryption key refused by AES-256-XTS (xts duplicated keys); its data "
                 "key and tweak key halves must differ");
  }
  // Construction succeeds in the decrypt direction, because XTS decrypts under equal halves.
  EXPECT_NO_THROW(EntryCipher(key, CipherDirection::decrypt));
  // The public check gives the same refusal before anything is encrypted.
  EXPECT_THROW(check_cipher_key(key), std::invalid_argument);
  EXPECT_NO_THROW(check_cipher_key(IEEE_KEY));
}

TEST(EntryCipher, TakesWholeUnitsOnly) {
  const EntryCipher cipher(IEEE_KEY, CipherDirection::encrypt);
  const struct {
    std::size_t in;
    std::size_t out;
  } refused[] = {{16, 16}, {31, 31}, {33, 33}, {64, 32}, {32, 64}, {0, 32}};
  for (const auto& sizes : refused) {
    const Bytes in(sizes.in, 0x11);
    Bytes out(sizes.out, 0x22);
    EXPECT_THROW(cipher.transform(in, 0x40, out), std::invalid_argument) << sizes.in;
    // The output still holds its 0x22 fill after the throw, which shows that the sizes are checked
    // before any byte is written.
    EXPECT_EQ(out, Bytes(sizes.out, 0x22)) << sizes.in;
  }
}

// The unit is 32 bytes of 0x5A, so its two halves are equal. They still encrypt differently,
// because the second block's mask is the first block's mask times alpha. Moving from 0x40 to 0x60
// changes the ciphertext, while repeating the same call does not.
TEST(EntryCipher, CiphertextDependsOnThePositionOnly) {
  const Bytes plaintext = repeat(0x5A, 32);
  const std::span<const std::uint8_t, 32> unit(plaintext);
  const auto at_0x40 = encrypt_entry(unit, tweak_for(0x40), IEEE_KEY);
  EXPECT_EQ(encrypt_entry(unit, tweak_for(0x40), IEEE_KEY), at_0x40);
  EXPECT_NE(encrypt_entry(unit, tweak_for(0x60), IEEE_KEY), at_0x40);
  // Each 16-byte half is its own block: equal halves must not give equal ciphertext halves.
  EXPECT_NE(to_hex(std::span(at_0x40).first(16)), to_hex(std::span(at_0x40).last(16)));
}

// Bytes 0 to 7 hold the offset least significant first, and bytes 8 to 15 stay zero. For example,
// 0x100E0 gives E0 00 01.
TEST(EntryCipher, TweakIsTheOffsetLittleEndian) {
  const struct {
    std::uint64_t offset;
    const char* tweak;
  } cases[] = {
      {0x40, "40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {0xFE0, "E0 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {0x10A0, "A0 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {0x100E0, "E0 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {0x0102030405060708, "08 07 06 05 04 03 02 01 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(tweak_for(c.offset)), c.tweak) << c.offset;
}

// from_hex accepts upper case. to_hex gives lower case, matching IEEE_KEY_HEX. from_bytes refuses
// 63 bytes. Two generated keys differ.
TEST(EncryptionKey, HexTextInEitherCaseGivesTheBytes) {
  const Bytes bytes = from_hex(IEEE_KEY_HEX);
  EXPECT_EQ(EncryptionKey::from_hex(upper(IEEE_KEY_HEX)), EncryptionKey::from_bytes(bytes));
  EXPECT_EQ(to_hex(IEEE_KEY.bytes()), to_hex(bytes));
  EXPECT_EQ(IEEE_KEY.to_hex(), IEEE_KEY_HEX);
  EXPECT_THROW(EncryptionKey::from_bytes(Bytes(63, 1)), std::invalid_argument);
  EXPECT_NE(EncryptionKey::generate(), EncryptionKey::generate());
}

// Through the call interface a key is 64 bytes, or else 128 hexadecimal digits.
TEST(EncryptionKey, RefusedKeysAreNeverShown) {
  // Each refused string is neither 64 raw bytes nor 128 hex digits. Some lengths are wrong: 0, 6,
  // 63, 65, 127 and 129. Some are 128 characters long but not all hex: a 'g', a blank, a "0x"
  // prefix, or a two-byte UTF-8 character in place of the last two digits.
  const std::string hex(IEEE_KEY_HEX);
  std::string with_g = hex;
  with_g[77] = 'g';
  std::string with_blank = hex;
  with_blank[3] = ' ';
  std::string non_ascii = hex.substr(0, 126) + "\xC3\xA9";
  const std::string refused[] = {
      "",        "271828", hex.substr(0, 63), hex.substr(0, 65),         hex.substr(0, 127),
      hex + "3", with_g,   with_blank,        "0x" + hex.substr(0, 126), non_ascii,
  };
  for (const std::string& key : refused) {
    SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes");
    Bytes sink;
    try {
      // Only the key argument varies here. The call must throw invalid_argument, and it must not
      // accept any of these strings.
      kelp_open(sink, 4096, VERSION2, true, key);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      EXPECT_FALSE(message.empty());
      // No run of 6 characters of the key may show up in the message.
      for (std::size_t i = 0; i + 6 <= key.size(); ++i) {
        EXPECT_EQ(message.find(key.substr(i, 6)), std::string::npos) << message;
      }
    }
  }
}

// Rows that cover every kind of entry write, by format version.
void rows_for(ImageBuilder& builder) {
  // The v2 branch adds u8 rows until the last page holds 125 entries, so "late" starts in entry
  // 125, the last of 126. In v1, two 1984-byte blobs do not share a page, so "max2" and "after"
  // land on page 1.
  builder.add_namespace("cfg");
  builder.add_integer("u8", Encoding::u8, 1);
  builder.add_integer("i32", Encoding::i32, -5);
  builder.add_integer("u64", Encoding::u64, ~std::uint64_t{0});
  builder.add_string("short", "hello");               // 6 bytes: one short data entry
  builder.add_string("forty", std::string(39, 'x'));  // 40 bytes: 32 + 8
  builder.add("hex", Encoding::hex2bin, ValueView::text("0a0b0c"));
  builder.add_binary("empty", {});
  if (builder.version() == FormatVersion::v2) {
    Bytes large(9000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    builder.add_binary("large", large);  // chunks on three pages
    while (builder.page_fill().back() < 125) builder.add_integer("fill", Encoding::u8, 2);
    builder.add_binary("late",
                       repeat(0x33, 100));  // a zero-size chunk in entry 125, then the bytes
  } else {
    builder.add_binary("max", repeat(0x44, 1984));
    builder.add_binary("max2", repeat(0x55, 1984));  // does not fit beside the first: page 1
    builder.add_integer("after", Encoding::i16, -300);
  }
}

// Seven 4096-byte pages. The image test treats all pages but the last as regular pages and expects
// that last page to stay erased.
constexpr std::uint64_t PARTITION_SIZE = 7 * 4096;

// Rows are added first and finish is called afterwards, so the returned bytes are the builder's
// finished image in memory. A null key gives the plain image.
Bytes build(FormatVersion version, std::optional<EncryptionKey> key,
            const std::function<void(ImageBuilder&)>& rows) {
  Bytes image;
  MemorySink sink(image);
  ImageBuilder builder(sink, {PARTITION_SIZE, version, std::move(key)});
  rows(builder);
  builder.finish();
  return image;
}

Bytes build_rows(FormatVersion version, std::optional<EncryptionKey> key) {
  return build(version, std::move(key), rows_for);
}

// The bitmap is slot 1 of the page, with two bits for each entry. Entry n's low bit is bit 2n % 8
// of byte 2n / 8, and a cleared bit means the entry is written. Example: n = 5 reads bit 2 of byte
// 1.
bool is_written(const Bytes& image, std::size_t page, std::size_t n) {
  const std::uint8_t bitmap_byte = slot(image, page, 1)[2 * n / 8];
  return ((bitmap_byte >> (2 * n % 8)) & 1) == 0;
}

// Read from an entry's header: the type at byte 1, the span at byte 2, the chunk index at byte 3,
// and the size at bytes 24 to 25, little-endian.
struct Item {
  std::size_t page;
  std::size_t entry;
  std::uint8_t type;
  std::uint8_t span;
  std::uint8_t chunk_index;
  std::uint16_t size;
};

// The items of a plain image, page by page, following the spans.
std::vector<Item> items_of(const Bytes& image) {
  std::vector<Item> items;
  // All pages but the last are scanned. Within a page, the scan stops at the first unwritten entry
  // and advances by each item's span, so data entries that belong to an item are not read as
  // headers.
  for (std::size_t p = 0; p + 1 < image.size() / 4096; ++p) {
    for (std::size_t n = 0; n < 126 && is_written(image, p, n);) {
      const auto header = entry(image, p, n);
      items.push_back({p, n, header[1], header[2], header[3],
                       static_cast<std::uint16_t>(header[24] | header[25] << 8)});
      n += header[2];
    }
  }
  return items;
}

class EncryptedImage : public testing::TestWithParam<FormatVersion> {};

// For each regular page, the header and bitmap slots match the plain image. An unwritten entry
// stays 0xFF. A written entry differs from the plain one and decrypts back to it under its own
// offset.
TEST_P(EncryptedImage, OnlyWrittenEntriesChangeAndEachDecryptsUnderItsOffset) {
  const FormatVersion version = GetParam();
  const Bytes plain = build_rows(version, std::nullopt);
  const Bytes encrypted = build_rows(version, IEEE_KEY);
  ASSERT_EQ(encrypted.size(), plain.size());
  // The last page is left out here and checked separately below as all 0xFF.
  const std::size_t regular_pages = plain.size() / 4096 - 1;

  std::size_t written = 0;
  for (std::size_t p = 0; p < regular_pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    EXPECT_EQ(to_hex(slot(encrypted, p, 0)), to_hex(slot(plain, p, 0)));
    EXPECT_EQ(to_hex(slot(encrypted, p, 1)), to_hex(slot(plain, p, 1)));
    for (std::size_t n = 0; n < 126; ++n) {
      const auto cipher_entry = entry(encrypted, p, n);
      const auto plain_entry = entry(plain, p, n);
      if (!is_written(plain, p, n)) {
        EXPECT_EQ(to_hex(cipher_entry), to_hex(repeat(0xFF, 32))) << "entry " << n;
        continue;
      }
      ++written;
      EXPECT_NE(to_hex(cipher_entry), to_hex(plain_entry)) << "entry " << n;
      // The entry's offset is the page start, plus 64 bytes for the header and bitmap slots, plus
      // 32 bytes for each entry before it.
      EXPECT_EQ(to_hex(decrypt_unit(IEEE_KEY, cipher_entry, p * 4096 + 64 + 32 * n)),
                to_hex(plain_entry))
          << "entry " << n;
    }
  }
  EXPECT_EQ(to_hex(std::span(encrypted).last(4096)), to_hex(repeat(0xFF, 4096)));
  // More than 100 written entries shows that the loop compared real data, not mostly empty pages.
  EXPECT_GT(written, 100u);
}

TEST_P(EncryptedImage, RowsCoverShortEntriesAndSpreadBlobs) {
  // Guards the test above: its rows must hold the cases it is meant to cover.
  const FormatVersion version = GetParam();
  const Bytes plain = build_rows(version, std::nullopt);
  const std::vector<Item> items = items_of(plain);
  const auto any = [&](const std::function<bool(const Item&)>& match) {
    return std::any_of(items.begin(), items.end(), match);
  };
  // The type bytes that this test expects for strings and for blob data chunks.
  constexpr std::uint8_t SZ = 0x21, BLOB_DATA = 0x42;
  // "forty" holds 39 characters plus a terminator, which fills the header plus one full 32-byte
  // data entry plus 8 bytes of the next. Entry + 2 is that last data entry, and its 24 bytes past
  // the first 8 must stay 0xFF.
  const auto short_string = std::find_if(items.begin(), items.end(), [&](const Item& item) {
    return item.type == SZ && item.size == 40;
  });
  ASSERT_NE(short_string, items.end());
  const auto last_data = entry(plain, short_string->page, short_string->entry + 2);
  EXPECT_EQ(to_hex(last_data.subspan(8)), to_hex(repeat(0xFF, 24)));
  EXPECT_TRUE(any([](const Item& item) { return item.page > 0; }));
  if (version == FormatVersion::v2) {
    // In v2, "late" must leave a zero-size chunk in entry 125. "large" must reach a third chunk,
    // with chunk index 2.
    EXPECT_TRUE(any([&](const Item& item) {
      return item.type == BLOB_DATA && item.size == 0 && item.entry == 125;
    }));
    EXPECT_TRUE(
        any([&](const Item& item) { return item.type == BLOB_DATA && item.chunk_index == 2; }));
  }
}

TEST_P(EncryptedImage, SameRowsAndKeyGiveTheSameImage) {
  // Building twice with the same rows and key gives equal bytes, so nothing random enters an
  // encrypted image.
  EXPECT_EQ(build_rows(GetParam(), IEEE_KEY), build_rows(GetParam(), IEEE_KEY));
}

TEST_P(EncryptedImage, WithoutEntriesItEqualsThePlainImage) {
  const FormatVersion version = GetParam();
  const auto nothing = [](ImageBuilder&) {};
  // With no entries, only header and bitmap slots are written, and those are never encrypted, so
  // the key changes nothing.
  EXPECT_EQ(build(version, IEEE_KEY, nothing), build(version, std::nullopt, nothing));
}

// The two format versions appear in test names as Version1 and Version2.
INSTANTIATE_TEST_SUITE_P(Versions, EncryptedImage,
                         testing::Values(FormatVersion::v1, FormatVersion::v2),
                         [](const auto& info) {
                           return info.param == FormatVersion::v1 ? "Version1" : "Version2";
                         });

TEST(EncryptedBuilder, RefusesAKeyWithEqualHalves) {
  const std::string half = std::string(IEEE_KEY_HEX.substr(0, 64));
  const Bytes half_bytes = from_hex(half);
  const std::string raw(half_bytes.begin(), half_bytes.end());
  // The same equal-halves key is tried both as 64 raw bytes and as 128 hex digits. Both must be
  // refused before anything reaches the sink.
  for (const std::string& key : {raw + raw, half + half}) {
    SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes");
    Bytes sink;
    EXPECT_THROW(kelp_open(sink, 4096, VERSION2, true, key), std::invalid_argument);
    EXPECT_TRUE(sink.empty());
  }
}

}  // namespace
}  // namespace kelp
