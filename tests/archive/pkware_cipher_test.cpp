// The traditional PKWARE cipher against an independent bitwise reference and against archives
// written by Info-ZIP zip and 7-Zip.
#include "archive/pkware_cipher.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/archive/encrypted_corpus.h"
#include "tests/support/reference_md5.h"

namespace lumen {
namespace {

using testing::CorpusCase;
using testing::kEmptyMd5;
using testing::kRandomMd5;
using testing::kReadmeMd5;
using testing::kTinyMd5;

// Encryption side written from the published description with a table-free CRC step, so that a
// wrong table or a wrong key update in the cipher cannot cancel itself out.
class ReferenceEncryptor {
 public:
  // Feeds each password byte through the same key update that encryption uses, starting from the
  // fixed initial keys in the member initializers, so an empty password leaves the keys at those
  // values.
  explicit ReferenceEncryptor(const std::string& password) {
    for (char c : password) Update(static_cast<uint8_t>(c));
  }
  // Each output byte is the plain byte XORed with a key-stream byte taken from k2_ before the
  // update. The keys then advance on the plain byte, not the cipher byte, so decryption must
  // update on the byte it recovers.
  std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out;
    for (uint8_t p : plain) {
      // Forcing bit 1 on makes t*(t^1) multiply t by its neighbour, and the shift and cast keep
      // only bits 8 to 15 of the product.
      const uint32_t t = (k2_ | 2) & 0xFFFF;
      out.push_back(static_cast<uint8_t>(p ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8)));
      Update(p);
    }
    return out;
  }

 private:
  static uint32_t CrcStep(uint32_t crc, uint8_t b) {
    crc ^= b;
    // One CRC-32 bit step per loop with the reflected polynomial 0xEDB88320. 0u - (crc & 1) is all
    // ones when the low bit is set and zero otherwise, so the polynomial is XORed in only then,
    // with no lookup table.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
  }
  void Update(uint8_t p) {
    k0_ = CrcStep(k0_, p);
    // Only the low byte of k0_ feeds k1_, and the multiply and add wrap modulo 2^32 as unsigned
    // arithmetic.
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    // The top byte of k1_ drives k2_, the key the stream bytes come from.
    k2_ = CrcStep(k2_, static_cast<uint8_t>(k1_ >> 24));
  }
  uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

// Produces deterministic bytes from a linear congruential step, keeping bits 16 to 23 of each
// state, so the same seed always gives the same vector.
std::vector<uint8_t> PlainPattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

TEST(PkwareCipher, DecryptsWhatTheReferenceEncrypts) {
  // Passwords with high-bit ANSI bytes (Cyrillic in Windows-1251) and the empty password too.
  for (const std::string password :
       {"secret", "", "\xEF\xE0\xF0\xEE\xEB\xFC", "a much longer pass phrase"}) {
    SCOPED_TRACE(password);
    // The header is kPkwareHeaderSize bytes and its last byte is the check byte, so the random
    // part is one byte shorter.
    std::vector<uint8_t> plain = PlainPattern(kPkwareHeaderSize - 1, 7);
    plain.push_back(0xA5);  // check byte
    const std::vector<uint8_t> body = PlainPattern(70000, 11);
    plain.insert(plain.end(), body.begin(), body.end());
    std::vector<uint8_t> data = ReferenceEncryptor(password).Encrypt(plain);
    ASSERT_NE(data, plain);

    TPkwareCipher cipher(password);
    EXPECT_TRUE(cipher.DecryptHeader(data.data(), 0xA5));
    // Uneven pieces: the key stream must carry across calls.
    size_t at = kPkwareHeaderSize;
    // The four calls take 1 + 15 + 4096 + 65535 = 69647 bytes, and the final call takes the
    // remaining 353. The min keeps each piece inside the buffer.
    for (size_t piece : {1u, 15u, 4096u, 65535u}) {
      const size_t n = std::min(piece, data.size() - at);
      cipher.Decrypt(data.data() + at, n);
      at += n;
    }
    cipher.Decrypt(data.data() + at, data.size() - at);
    EXPECT_EQ(data, plain);
  }
}

TEST(PkwareCipher, HeaderCheckRejectsWrongPasswordAndWrongCheckByte) {
  std::vector<uint8_t> plain = PlainPattern(kPkwareHeaderSize, 3);
  plain.back() = 0x5C;
  const std::vector<uint8_t> encrypted = ReferenceEncryptor("secret").Encrypt(plain);

  for (const std::string wrong : {"Secret", "secret ", "secre", ""}) {
    SCOPED_TRACE(wrong);
    std::vector<uint8_t> header = encrypted;
    EXPECT_FALSE(TPkwareCipher(wrong).DecryptHeader(header.data(), 0x5C));
  }
  std::vector<uint8_t> header = encrypted;
  // A wrong check byte only changes the verdict, because the header is still decrypted in place,
  // as the next line checks.
  EXPECT_FALSE(TPkwareCipher("secret").DecryptHeader(header.data(), 0x5D));
  EXPECT_EQ(header, plain);  // decrypted all the same, only the verdict differs
}

TEST(PkwareCipher, InitStartsOverFromTheFixedKeys) {
  TPkwareCipher cipher("first");
  std::vector<uint8_t> scratch(100);
  cipher.Decrypt(scratch.data(), scratch.size());
  // Init must drop the keys advanced by the 100 bytes above and start again from the fixed keys,
  // so its keys match those of a cipher freshly built with the same password.
  cipher.Init("secret");
  const TPkwareCipher fresh("secret");
  EXPECT_EQ(cipher.Key0(), fresh.Key0());
  EXPECT_EQ(cipher.Key1(), fresh.Key1());
  EXPECT_EQ(cipher.Key2(), fresh.Key2());
  const TPkwareCipher empty("");
  EXPECT_EQ(empty.Key0(), 0x12345678u);
  EXPECT_EQ(empty.Key1(), 0x23456789u);
  EXPECT_EQ(empty.Key2(), 0x34567890u);
}

TEST(PkwareCipher, CheckByteComesFromTimeOnlyWithDataDescriptor) {
  struct Case {
    uint16_t flags;
    uint16_t time;
    uint32_t crc;
    uint8_t expected;
  };
  // With flag bit 3 (0x0008) set, the check byte is the high byte of the time, and otherwise it is
  // the high byte of the CRC. So 0x0001 gives 0x50 from 0x503B91C4, 0x0009 gives 0x7A from 0x7A3B,
  // and 0x0801 gives 0xED because bit 11 alone does not count.
  for (const Case& c :
       {Case{0x0001, 0x7A3B, 0x503B91C4, 0x50}, Case{0x0009, 0x7A3B, 0x503B91C4, 0x7A},
        Case{0x0809, 0x0100, 0, 0x01}, Case{0x0801, 0xFFFF, 0xED6F7A7A, 0xED}}) {
    EXPECT_EQ(PkwareCheckByte(c.flags, c.time, c.crc), c.expected) << std::hex << c.flags;
  }
}

class PkwareCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(PkwareCorpus, SecretOpensTheEntryAndOtherPasswordsDoNot) {
  const CorpusCase& c = GetParam();
  const testing::RawArchive archive = testing::LoadCorpusArchive(c.archive);
  const testing::RawEntry& e = archive.Entry(c.entry);
  ASSERT_TRUE(e.flags & 1);
  // The check byte is taken from the local header's flags, time and CRC, not from the central
  // directory's.
  const uint8_t check = PkwareCheckByte(e.localFlags, e.localModTime, e.localCrc32);

  std::vector<uint8_t> data = archive.Data(e);
  ASSERT_GE(data.size(), kPkwareHeaderSize);
  {
    // The wrong-password attempt works on a copy, since DecryptHeader decrypts in place and would
    // spoil the bytes the real password needs.
    std::vector<uint8_t> header(data.begin(), data.begin() + kPkwareHeaderSize);
    EXPECT_FALSE(TPkwareCipher("Secret").DecryptHeader(header.data(), check));
  }
  TPkwareCipher cipher("secret");
  ASSERT_TRUE(cipher.DecryptHeader(data.data(), check));
  cipher.Decrypt(data.data() + kPkwareHeaderSize, data.size() - kPkwareHeaderSize);
  std::vector<uint8_t> content(data.begin() + kPkwareHeaderSize, data.end());
  // Method 8 is deflate, and any other method here is treated as stored and used as decrypted.
  if (e.method == 8) content = testing::InflateRaw(content.data(), content.size());
  ASSERT_EQ(content.size(), e.uncompressedSize);
  // Both a CRC-32 over the plaintext and an MD5 against the known digest have to match.
  EXPECT_EQ(crc32(0, content.data(), static_cast<uInt>(content.size())), e.crc32);
  EXPECT_EQ(test::ReferenceMd5Hex(content), c.md5);
}

INSTANTIATE_TEST_SUITE_P(
    InfoZipAnd7Zip, PkwareCorpus,
    ::testing::Values(CorpusCase{"generated/izip-zipcrypto.zip", "readme.txt", kReadmeMd5},
                      CorpusCase{"generated/izip-zipcrypto.zip", "random.bin", kRandomMd5},
                      CorpusCase{"generated/izip-zipcrypto.zip", "empty.txt", kEmptyMd5},
                      CorpusCase{"generated/izip-zipcrypto.zip", "tiny.txt", kTinyMd5},
                      CorpusCase{"generated/izip-zipcrypto-stored.zip", "readme.txt", kReadmeMd5},
                      CorpusCase{"generated/izip-zipcrypto-streamed-dd.zip", "readme.txt",
                                 kReadmeMd5},
                      CorpusCase{"generated/izip-zipcrypto-streamed-dd.zip", "tiny.txt", kTinyMd5},
                      CorpusCase{"generated/7z-zipcrypto.zip", "readme.txt", kReadmeMd5},
                      CorpusCase{"generated/7z-zipcrypto.zip", "tiny.txt", kTinyMd5},
                      CorpusCase{"generated/7z-zipcrypto.zip", "empty.txt", kEmptyMd5}),
    [](const ::testing::TestParamInfo<CorpusCase>& info) {
      // Test names may hold only letters, digits and underscores, so
      // "generated/7z-zipcrypto.zip_tiny.txt" becomes "generated_7z_zipcrypto_zip_tiny_txt".
      std::string name = std::string(info.param.archive) + "_" + info.param.entry;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace lumen
