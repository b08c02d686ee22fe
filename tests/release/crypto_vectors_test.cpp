// SHA-256 against the standard's vectors, the P-256 curve equation, and verification with fixed
// keys and a signature the openssl program made (tests/data/release-keys), so that every backend
// meets the same cases without the program at hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "release/crypto.h"
#include "release/p256_public_key.h"
#include "tests/release/signature_cases.h"
#include "tests/support/scratch_dir.h"

namespace lumen::test {
namespace {

// The same standard vectors as the openssl-based test, checked here without the openssl program.
// After Final the hasher also refuses any further Update.
TEST(Sha256Test, StandardVectorsWholeAndInPieces) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 10));
    EXPECT_EQ(Sha256Hex(Sha256(c.input)), c.hex);
    // Pieces of odd sizes cross every block boundary differently from the whole.
    TSha256 sha;
    // Piece sizes run 1, 3, 9, 27, 81, 243, 729, then 2187 % 1021 = 145, and so on. Because 1021
    // is prime and 3 is not a multiple of it, a size never becomes 0, so the loop always moves
    // forward.
    for (size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece * 3 % 1021) {
      // The last piece is clipped to what remains. For "abc" the pieces are 1 byte ("a"), then 3
      // clipped to 2 ("bc").
      piece = std::min(piece, c.input.size() - at);
      sha.Update(c.input.data() + at, piece);
    }
    // An empty update with a null pointer must be accepted and must leave the digest unchanged.
    sha.Update(nullptr, 0);
    EXPECT_EQ(Sha256Hex(sha.Final()), c.hex);
    EXPECT_THROW(sha.Final(), EReleaseRefused);
    EXPECT_THROW(sha.Update("a", 1), EReleaseRefused);
  }
}

// Reads the first 64 hex digits as 32 big-endian bytes, two digits per byte; "6b17…" gives
// bytes[0] = 0x6b. A shorter or non-hex string makes substr or stoi throw.
std::array<uint8_t, 32> Number(const std::string& hex) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

TEST(P256CurveTest, GeneratorAndItsNeighbours) {
  const std::string gx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
  const std::string gy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
  // This is p - gy, and -G is (gx, p - gy). Checking the last word: ffffffff - 37bf51f5 =
  // c840ae0a.
  const std::string negGy = "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a";
  const std::string prime = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
  struct Case {
    const char* what;
    std::string x;
    std::string y;
    bool onCurve;
  };
  // Changing a coordinate by a single unit must already move the point off the curve, so the
  // equation has to be checked exactly and not approximately.
  const Case cases[] = {
      {"G", gx, gy, true},
      {"-G", gx, negGy, true},
      {"G with y + 1", gx, "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f6",
       false},
      {"G with x - 1", "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c295", gy,
       false},
      {"origin", std::string(64, '0'), std::string(64, '0'), false},
      {"(0, y0)", std::string(64, '0'),
       "66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4", true},
      // The same point as (0, y0) modulo p, written with x = p: not a canonical coordinate.
      {"(p, y0)", prime, "66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsOnP256Curve({Number(c.x), Number(c.y)}), c.onCurve);
  }
}

// Reads fixed files from the source tree, so these cases need no openssl program when they run.
std::string Fixture(const std::string& name) {
  return ReadTextFile(std::string(LUMEN_SOURCE_DIR) + "/tests/data/release-keys/" + name);
}

class FixedKeyTest : public ::testing::Test {
 protected:
  const std::string publicPem_ = Fixture("p256.pub.pem");
  const std::string message_ = Fixture("message.txt");
  const std::string signature_ = Fixture("message.p256.sig");
  // der_ is declared after signature_ and is therefore built from it after it has been read.
  // Moving der_ above signature_ would copy from an empty string.
  const Bytes der_{signature_.begin(), signature_.end()};
};

TEST_F(FixedKeyTest, SignatureVerifiesAndEveryAlterationFails) {
  ExpectSignatureAlterationsRefused(publicPem_, message_, der_);
}

TEST_F(FixedKeyTest, AlteredKeysAreRefused) {
  ExpectKeyAlterationsRefused(publicPem_, message_, der_);
}

TEST_F(FixedKeyTest, KeysOtherThanOneP256PublicKeyAreRefused) {
  // The keys are given in the order the posix test passes them: another P-256 key, secp384r1,
  // secp256k1, RSA, then the private key.
  const TOtherKeys others{Fixture("p256-other.pub.pem"), Fixture("secp384r1.pub.pem"),
                          Fixture("secp256k1.pub.pem"), Fixture("rsa.pub.pem"),
                          Fixture("p256.key.pem")};
  ExpectOtherKeysRefused(publicPem_, others, message_, der_);
}

}  // namespace
}  // namespace lumen::test
