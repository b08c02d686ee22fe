// The primitives under AES entries against published known answers (RFC 6070, RFC 2202,
// FIPS-197), so that each backend is held to the same values; plus the running HMAC read midway.
#include "archive/cipher_primitives.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumen {
namespace {

// Copies the string's bytes one for one with no encoding step, so strings built with an explicit
// length, such as std::string("pass\0word", 9), keep their embedded zero bytes.
std::vector<uint8_t> AsciiBytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Reads two hex digits at a time. A trailing odd digit is dropped: "abc" gives the single byte
  // 0xab. std::stoi throws std::invalid_argument on a pair with no hex digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Accepts any container of bytes so that vectors and whatever Value() returns print alike.
// Lowercase with the high nibble first: the byte 0x3c becomes "3c", matching the vector strings
// below.
template <typename Container>
std::string Hex(const Container& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

TEST(Pbkdf2HmacSha1, MatchesRfc6070Vectors) {
  struct Vector {
    std::string password;
    std::string salt;
    int iterations;
    size_t length;
    const char* hex;
  };
  // The lengths 20, 25 and 16 cover three cases. 20 is exactly one SHA-1 output. 25 needs a second
  // PBKDF2 block cut to 5 bytes. 16 is a single block cut short.
  const Vector vectors[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      // An empty password is what a user who just presses Enter gives; it must derive, not fail.
      {"", "salt", 1000, 20, "ea0add357d61a71039c093d7841509873e2a5285"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.password + " / " + std::to_string(v.iterations));
    EXPECT_EQ(Hex(Pbkdf2HmacSha1(v.password, AsciiBytes(v.salt), v.iterations, v.length)), v.hex);
  }
  // Zero iterations must be refused with std::invalid_argument rather than returning a key.
  EXPECT_THROW(Pbkdf2HmacSha1("password", AsciiBytes("salt"), 0, 20), std::invalid_argument);
}

TEST(HmacSha1, MatchesRfc2202VectorsWholeAndReadMidway) {
  struct Vector {
    std::vector<uint8_t> key;
    std::string data;
    const char* hex;
  };
  // The key bytes 1 through 25 in order, as the fourth vector below needs.
  std::vector<uint8_t> counting;
  for (uint8_t b = 1; b <= 25; ++b) counting.push_back(b);
  // The 80-byte keys are longer than the 64-byte SHA-1 block, so they are hashed before use. The
  // last row uses an empty key and empty data.
  const Vector vectors[] = {
      {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {AsciiBytes("Jefe"), "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {counting, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::vector<uint8_t>(20, 0x0c), "Test With Truncation",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::vector<uint8_t>(80, 0xaa),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {{}, "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.data);
    const std::vector<uint8_t> data = AsciiBytes(v.data);
    THmacSha1 whole(v.key);
    whole.Update(data);
    EXPECT_EQ(Hex(whole.Value()), v.hex);
    EXPECT_EQ(Hex(whole.Value()), v.hex) << "reading the value must not finish the computation";

    // Reading the value after each piece must leave the rest of the data to count as well.
    THmacSha1 pieces(v.key);
    const std::span<const uint8_t> all(data);
    // Feeds the data in 7-byte pieces and reads the value after each one. For the 50-byte rows the
    // pieces start at 0, 7, …, 49, and the last piece is min(7, 50 - 49) = 1 byte.
    for (size_t at = 0; at < all.size(); at += 7) {
      pieces.Update(all.subspan(at, std::min<size_t>(7, all.size() - at)));
      (void)pieces.Value();
    }
    // An empty update after the reads must change nothing. For the empty-data row the loop never
    // runs, so this call and the read below are the whole check.
    pieces.Update({});
    EXPECT_EQ(Hex(pieces.Value()), v.hex);
  }
}

TEST(AesBlockCipher, MatchesFips197VectorsOneBlockAndMany) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  // The three FIPS-197 key sizes: 16, 24 and 32 bytes. The last three rows share one plaintext, so
  // the expected ciphertexts differ by key alone.
  const Vector vectors[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    TAesBlockCipher cipher(FromHex(v.key));
    const std::vector<uint8_t> plain = FromHex(v.plain);
    // One 16-byte block in, one 16-byte block out.
    std::vector<uint8_t> out(16);
    cipher.EncryptBlocks(plain, out);
    EXPECT_EQ(Hex(out), v.cipher);
    // Blocks are independent: three copies in one call give three equal blocks, no chaining.
    std::vector<uint8_t> three;
    // 48 bytes: the same plaintext block three times over.
    for (int i = 0; i < 3; ++i) three.insert(three.end(), plain.begin(), plain.end());
    std::vector<uint8_t> threeOut(three.size());
    cipher.EncryptBlocks(three, threeOut);
    EXPECT_EQ(Hex(threeOut), std::string(v.cipher) + v.cipher + v.cipher);
  }
}

TEST(AesBlockCipher, RefusesWrongSizes) {
  // None of these key sizes is among the 16, 24 and 32 bytes accepted in the test above, so each
  // must throw.
  for (size_t keySize : {0u, 15u, 17u, 20u, 33u}) {
    EXPECT_THROW(TAesBlockCipher(std::vector<uint8_t>(keySize)), std::invalid_argument) << keySize;
  }
  TAesBlockCipher cipher(std::vector<uint8_t>(16));
  std::vector<uint8_t> in(17), out(17), shortOut(15);
  // 17 bytes is not a whole number of 16-byte blocks, so the call must throw.
  EXPECT_THROW(cipher.EncryptBlocks(in, out), std::invalid_argument);
  // The input is a whole block, but the 15-byte output cannot hold it.
  EXPECT_THROW(cipher.EncryptBlocks(std::span(in).first(16), shortOut), std::invalid_argument);
}

}  // namespace
}  // namespace lumen
