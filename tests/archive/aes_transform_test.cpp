// WinZip AES decryption: the whole transform against archives written by 7-Zip and bsdtar (AE-1 and
// AE-2, all three key lengths).
#include "archive/aes_transform.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/archive/encrypted_corpus.h"
#include "tests/support/reference_md5.h"

namespace lumen {
namespace {

using testing::CorpusCase;
using testing::kEmptyMd5;
using testing::kRandomMd5;
using testing::kReadmeMd5;
using testing::kTinyMd5;

TEST(AesTransform, SizesFollowTheKeyLength) {
  struct Case {
    int strength;
    int bits;
    size_t salt;
  };
  // WinZip AES strengths 1, 2 and 3 mean 128, 192 and 256 bit keys. Each salt is half the key
  // length in bytes: 8, 12 and 16.
  for (const Case& c : {Case{1, 128, 8}, Case{2, 192, 12}, Case{3, 256, 16}}) {
    ASSERT_EQ(AesKeyBitsForStrength(c.strength), c.bits);
    const TAESCryptoTransform t(c.bits, "secret");
    EXPECT_EQ(t.SaltSize(), c.salt);
    // The overhead is the salt, the 2-byte password verifier and the 10-byte authentication code:
    // 16 + 2 + 10 = 28 for 256 bits.
    EXPECT_EQ(t.Overhead(), c.salt + 2 + 10);
  }
  // Strengths outside 1..3 map to 0, which AesCorpus::SetUp rejects.
  for (int strength : {0, 4, -1}) EXPECT_EQ(AesKeyBitsForStrength(strength), 0);
  // Only the three AES key lengths are accepted, so 129 and 512 throw just as 0 and 64 do.
  for (int bits : {0, 64, 129, 512}) {
    EXPECT_THROW(TAESCryptoTransform(bits, "secret"), std::invalid_argument);
  }
}

TEST(AesTransform, RefusesMisuse) {
  TAESCryptoTransform t(128, "secret");
  uint8_t data[4] = {};
  // Decrypting before a header has set up the key is a usage error, not a silent no-op.
  EXPECT_THROW(t.DecryptInPlace(data, sizeof data), std::logic_error);
  const std::vector<uint8_t> shortSalt(7), verifier(2);
  // A 128-bit key needs an 8-byte salt, so 7 bytes are refused.
  EXPECT_THROW(t.SetHeader(shortSalt, verifier), std::invalid_argument);

  TMemoryStream truncated;  // salt and only one verifier byte
  truncated.WriteBuffer(std::vector<uint8_t>(9).data(), 9);
  truncated.SetPosition(0);
  // Nine bytes are one short of salt plus verifier, so the read fails.
  EXPECT_THROW(t.ReadHeader(truncated), EReadError);
}

std::string CaseName(const ::testing::TestParamInfo<CorpusCase>& info) {
  std::string name = std::string(info.param.archive) + "_" + info.param.entry;
  // Test names may hold only letters, digits and underscores, so
  // "generated/7z-aes128-stored.zip_readme.txt" becomes
  // "generated_7z_aes128_stored_zip_readme_txt". The unsigned char cast keeps isalnum defined for
  // bytes above 0x7f.
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// Each corpus entry: the key length comes from its AES extra block, the inner method too.
class AesCorpus : public ::testing::TestWithParam<CorpusCase> {
 protected:
  void SetUp() override {
    archive_ = testing::LoadCorpusArchive(GetParam().archive);
    entry_ = archive_.Entry(GetParam().entry);
    // Method 99 marks a WinZip AES entry. The real compression method is kept in aesMethod.
    ASSERT_EQ(entry_.method, 99);
    bits_ = AesKeyBitsForStrength(entry_.aesStrength);
    ASSERT_NE(bits_, 0);
    data_ = archive_.Data(entry_);
    // Only the sizes are needed here, so an empty password does. Taking off the 12 bytes of
    // verifier and code leaves the salt, e.g. 20 - 12 = 8 for 128 bits.
    const size_t overhead = TAESCryptoTransform(bits_, "").Overhead();
    // The entry must hold at least the header and the code. empty.txt holds exactly that, with no
    // ciphertext.
    ASSERT_GE(data_.size(), overhead);
    saltSize_ = overhead - 12;
  }

  std::span<const uint8_t> Salt() const { return std::span(data_).first(saltSize_); }
  std::span<const uint8_t> Verifier() const { return std::span(data_).subspan(saltSize_, 2); }
  // Entry data is salt, verifier, ciphertext and then the 10-byte code, and these accessors cut it
  // along that layout.
  std::vector<uint8_t> Ciphertext() const {
    return {data_.begin() + static_cast<std::ptrdiff_t>(saltSize_ + 2), data_.end() - 10};
  }
  std::span<const uint8_t> StoredCode() const { return std::span(data_).last(10); }

  // Inflates when needed and checks the content against the manifest's digest (and against the
  // stored CRC-32 for AE-1, the only version that keeps one).
  void ExpectContent(const std::vector<uint8_t>& plain) const {
    std::vector<uint8_t> content = plain;
    // Method 8 is deflate, stored raw without a zlib header.
    if (entry_.aesMethod == 8) content = testing::InflateRaw(plain.data(), plain.size());
    EXPECT_EQ(content.size(), entry_.uncompressedSize);
    EXPECT_EQ(test::ReferenceMd5Hex(content), GetParam().md5);
    if (entry_.aesVersion == 1) {
      EXPECT_EQ(crc32(0, content.data(), static_cast<uInt>(content.size())), entry_.crc32);
    }
  }

  testing::RawArchive archive_;
  testing::RawEntry entry_;
  int bits_ = 0;
  std::vector<uint8_t> data_;
  size_t saltSize_ = 0;
};

TEST_P(AesCorpus, ARefusedPasswordSetsUpNothing) {
  TAESCryptoTransform t(bits_, "Secret");
  // "Secret" differs from "secret" in case, so the verifier rejects it and no key is set up.
  EXPECT_FALSE(t.SetHeader(Salt(), Verifier()));
  uint8_t byte = 0;
  EXPECT_THROW(t.DecryptInPlace(&byte, 1), std::logic_error);
  EXPECT_THROW(t.AuthCode(), std::logic_error);
  // The reader's retry: a new answer derives against the header in hand, then the header is
  // read again from the archive.
  t.SetPassword("wrong");
  EXPECT_FALSE(t.SetHeader(Salt(), Verifier()));
  EXPECT_THROW(t.DecryptInPlace(&byte, 1), std::logic_error);
}

TEST_P(AesCorpus, WrongPasswordThenRightOneDecryptsAndAuthenticates) {
  TAESCryptoTransform t(bits_, "Secret");
  EXPECT_FALSE(t.SetHeader(Salt(), Verifier()));
  // An empty password is refused like any other wrong one.
  t.SetPassword("");
  EXPECT_FALSE(t.PasswordVerified());
  t.SetPassword("secret");  // the retry after asking the user again
  ASSERT_TRUE(t.PasswordVerified());
  EXPECT_EQ(t.Password(), "secret");

  std::vector<uint8_t> buffer = Ciphertext();
  // Uneven pieces, so that the key stream must carry across calls and batches.
  size_t at = 0;
  // The pieces cross 16-byte AES block edges. min caps each piece at what is left, so for short
  // entries the later pieces are zero bytes long.
  for (size_t piece : {1u, 15u, 17u, 4095u, 4097u}) {
    const size_t n = std::min(piece, buffer.size() - at);
    t.DecryptInPlace(buffer.data() + at, n);
    at += n;
  }
  // Decrypts whatever the pieces did not cover, which may be nothing.
  t.DecryptInPlace(buffer.data() + at, buffer.size() - at);
  EXPECT_TRUE(t.CheckAuthCode(StoredCode()));
  ExpectContent(buffer);
}

TEST_P(AesCorpus, ReadsHeaderAndCodeFromTheArchiveStream) {
  TMemoryStream stream;
  stream.WriteBuffer(archive_.bytes.data(), static_cast<int64_t>(archive_.bytes.size()));
  // dataOffset is where the salt begins, so ReadHeader reads the salt and verifier from there.
  stream.SetPosition(static_cast<int64_t>(entry_.dataOffset));

  TAESCryptoTransform t(bits_, "secret");
  ASSERT_TRUE(t.ReadHeader(stream));
  std::vector<uint8_t> buffer(Ciphertext().size());
  stream.ReadBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
  t.DecryptInPlace(buffer.data(), buffer.size());
  EXPECT_TRUE(t.ReadAndCheckAuthCode(stream));
  // compressedSize covers salt, verifier, ciphertext and code, so the stream stops just past the
  // entry.
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(entry_.dataOffset + entry_.compressedSize));
  ExpectContent(buffer);
}

TEST_P(AesCorpus, DamageFailsTheAuthenticationCode) {
  const std::vector<uint8_t> ciphertext = Ciphertext();
  // empty.txt has no ciphertext to damage, but its code checks below still run.
  if (!ciphertext.empty()) {
    for (size_t where : {size_t{0}, ciphertext.size() / 2, ciphertext.size() - 1}) {
      SCOPED_TRACE(where);
      TAESCryptoTransform t(bits_, "secret");
      ASSERT_TRUE(t.SetHeader(Salt(), Verifier()));
      std::vector<uint8_t> buffer = ciphertext;
      // Flipping one bit at the start, middle or end must change the code, which WinZip AES
      // computes over the ciphertext.
      buffer[where] ^= 0x01;
      t.DecryptInPlace(buffer.data(), buffer.size());
      EXPECT_FALSE(t.CheckAuthCode(StoredCode()));
    }
  }
  TAESCryptoTransform t(bits_, "secret");
  ASSERT_TRUE(t.SetHeader(Salt(), Verifier()));
  std::vector<uint8_t> buffer = ciphertext;
  t.DecryptInPlace(buffer.data(), buffer.size());
  std::vector<uint8_t> code(StoredCode().begin(), StoredCode().end());
  code[9] ^= 0x80;
  EXPECT_FALSE(t.CheckAuthCode(code));
  // A 9-byte prefix of the right code is refused, so a short code cannot pass on its leading bytes
  // alone.
  EXPECT_FALSE(t.CheckAuthCode(StoredCode().first(9)));
  // After the failed checks the stored code still matches, so a check leaves the computed code as
  // it was.
  EXPECT_TRUE(t.CheckAuthCode(StoredCode()));
}

TEST_P(AesCorpus, NewHeaderStartsTheDataPassOver) {
  TAESCryptoTransform t(bits_, "secret");
  ASSERT_TRUE(t.SetHeader(Salt(), Verifier()));
  std::vector<uint8_t> junk(100, 0x42);
  t.DecryptInPlace(junk.data(), junk.size());
  // The second SetHeader resets the counter and authentication state. Without that reset, the 100
  // junk bytes would shift the key stream and fail the code.
  ASSERT_TRUE(t.SetHeader(Salt(), Verifier()));  // as after rewinding for another attempt
  std::vector<uint8_t> buffer = Ciphertext();
  t.DecryptInPlace(buffer.data(), buffer.size());
  EXPECT_TRUE(t.CheckAuthCode(StoredCode()));
  ExpectContent(buffer);
}

INSTANTIATE_TEST_SUITE_P(
    SevenZipAndBsdtar, AesCorpus,
    ::testing::Values(CorpusCase{"generated/7z-aes128-stored.zip", "readme.txt", kReadmeMd5},
                      CorpusCase{"generated/7z-aes128-stored.zip", "tiny.txt", kTinyMd5},
                      CorpusCase{"generated/7z-aes192-deflate.zip", "readme.txt", kReadmeMd5},
                      CorpusCase{"generated/7z-aes192-deflate.zip", "tiny.txt", kTinyMd5},
                      CorpusCase{"generated/7z-aes256-deflate.zip", "random.bin", kRandomMd5},
                      CorpusCase{"generated/7z-aes256-deflate.zip", "readme.txt", kReadmeMd5},
                      CorpusCase{"generated/7z-aes256-deflate.zip", "empty.txt", kEmptyMd5},
                      CorpusCase{"generated/bsdtar-aes128.zip", "readme.txt", kReadmeMd5},
                      CorpusCase{"generated/bsdtar-aes256.zip", "readme.txt", kReadmeMd5},
                      CorpusCase{"generated/bsdtar-aes256.zip", "tiny.txt", kTinyMd5}),
    CaseName);

}  // namespace
}  // namespace lumen
