// SHA-256 against the standard's vectors, and P-256 verification against signatures made by the
// openssl command line, crafted invalid encodings and values, and keys that must not be used.
#include "release/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "release/der_signature.h"
#include "tests/release/openssl_cli.h"

namespace lumen::test {
namespace {

using Bytes = std::vector<uint8_t>;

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
    for (size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece * 3 % 1021) {
      piece = std::min(piece, c.input.size() - at);
      sha.Update(c.input.data() + at, piece);
    }
    sha.Update(nullptr, 0);
    EXPECT_EQ(Sha256Hex(sha.Final()), c.hex);
    EXPECT_THROW(sha.Final(), EReleaseRefused);
  }
}

// The order n of the P-256 group, big-endian.
const Bytes kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                      0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// A DER INTEGER holding `content` exactly as given, so that non-canonical forms can be written.
Bytes Integer(const Bytes& content) {
  Bytes out;
  out.push_back(0x02);
  out.push_back(static_cast<uint8_t>(content.size()));
  for (uint8_t b : content) out.push_back(b);
  return out;
}

// The minimal content of a non-negative big-endian number.
Bytes Minimal(Bytes number) {
  while (number.size() > 1 && number[0] == 0 && !(number[1] & 0x80)) number.erase(number.begin());
  if (number[0] & 0x80) number.insert(number.begin(), 0x00);
  return number;
}

Bytes Sequence(const Bytes& r, const Bytes& s) {
  const Bytes first = Integer(r);
  const Bytes second = Integer(s);
  Bytes out;
  out.push_back(0x30);
  out.push_back(static_cast<uint8_t>(first.size() + second.size()));
  for (uint8_t b : first) out.push_back(b);
  for (uint8_t b : second) out.push_back(b);
  return out;
}

// r and s content bytes of a DER signature as openssl writes it (short lengths throughout).
std::pair<Bytes, Bytes> Split(const Bytes& der) {
  const size_t rLength = der[3];
  const Bytes r(der.begin() + 4, der.begin() + 4 + static_cast<long>(rLength));
  const size_t sAt = 4 + rLength;
  const Bytes s(der.begin() + static_cast<long>(sAt) + 2, der.end());
  return {r, s};
}

// a - b for 32-byte big-endian numbers with a > b.
Bytes Subtract(const Bytes& a, Bytes b) {
  b.insert(b.begin(), 32 - b.size(), 0);
  Bytes out(32);
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int d = a[i] - b[i] - borrow;
    borrow = d < 0;
    out[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
  return out;
}

Bytes Plus(Bytes number, uint8_t addend) {
  for (auto it = number.rbegin(); addend != 0 && it != number.rend(); ++it) {
    const int sum = *it + addend;
    *it = static_cast<uint8_t>(sum);
    addend = static_cast<uint8_t>(sum >> 8);
  }
  return number;
}

enum TOutcome { kValid, kWrong, kMalformed };

class P256VerifyTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  const std::string message_ = "lumen-courier-release 1\nkey test\n";
};

TEST_F(P256VerifyTest, CliSignatureVerifiesAndEveryAlterationFails) {
  const TCliKeyPair key = CliKeyPair(dir_, "p256", "prime256v1");
  const Bytes der = CliSign(dir_, key, message_);
  const auto [r, s] = Split(der);
  const Bytes rValue = r[0] == 0 ? Bytes(r.begin() + 1, r.end()) : r;
  const Bytes sValue = s[0] == 0 ? Bytes(s.begin() + 1, s.end()) : s;
  const Bytes zero = {0x00};
  Bytes flipped = der;
  flipped.back() ^= 0x01;
  Bytes longForm = der;
  longForm.insert(longForm.begin() + 1, 0x81);
  Bytes trailing = der;
  trailing.push_back(0x00);
  Bytes paddedInside = Sequence(r, s);
  paddedInside.push_back(0x00);
  paddedInside[1] += 1;
  Bytes set = der;
  set[0] = 0x31;
  Bytes leadingZero = r;
  leadingZero.insert(leadingZero.begin(), 0x00);
  Bytes sLeadingZero = s;
  sLeadingZero.insert(sLeadingZero.begin(), 0x00);
  Bytes negative = Minimal(rValue);
  if (negative[0] == 0)
    negative.erase(negative.begin());  // top bit set: now reads as negative
  else
    negative[0] |= 0x80;

  struct Case {
    const char* what;
    Bytes der;
    std::string message;
    TOutcome outcome;
  };
  const Case cases[] = {
      {"as openssl made it", der, message_, kValid},
      {"re-encoded by us", Sequence(Minimal(rValue), Minimal(sValue)), message_, kValid},
      // (r, n - s) is the same signature's other form; no low-s rule is part of the format.
      {"s replaced by n - s", Sequence(r, Minimal(Subtract(kOrder, sValue))), message_, kValid},
      {"one bit of the message flipped", der, "lumen-courier-release 1\nkey tesu\n", kWrong},
      {"one bit of s flipped", flipped, message_, kWrong},
      {"message with one byte more", der, message_ + "\n", kWrong},
      {"r zero", Sequence(zero, s), message_, kMalformed},
      {"s zero", Sequence(r, zero), message_, kMalformed},
      {"r equal to the order", Sequence(Minimal(kOrder), s), message_, kMalformed},
      {"s equal to the order", Sequence(r, Minimal(kOrder)), message_, kMalformed},
      {"r above the order", Sequence(Minimal(Plus(kOrder, 1)), s), message_, kMalformed},
      {"s above the order", Sequence(r, Minimal(Bytes(32, 0xFF))), message_, kMalformed},
      {"r of 33 value bytes", Sequence(Minimal(Bytes(33, 0x01)), s), message_, kMalformed},
      {"truncated by one byte", Bytes(der.begin(), der.end() - 1), message_, kMalformed},
      {"truncated to the sequence header", Bytes(der.begin(), der.begin() + 2), message_,
       kMalformed},
      {"empty", Bytes{}, message_, kMalformed},
      {"a byte after the sequence", trailing, message_, kMalformed},
      {"a byte inside the sequence after s", paddedInside, message_, kMalformed},
      {"extra leading zero in r", Sequence(leadingZero, s), message_, kMalformed},
      {"extra leading zero in s", Sequence(r, sLeadingZero), message_, kMalformed},
      {"r negative", Sequence(negative, s), message_, kMalformed},
      {"long-form sequence length", longForm, message_, kMalformed},
      {"SET instead of SEQUENCE", set, message_, kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VerifyP256Signature(key.publicPem, c.message, c.der), c.outcome == kValid);
    // The shared reader alone must refuse every malformed encoding: a backend without OpenSSL's
    // own checks relies on it.
    EXPECT_EQ(ParseP256DerSignature(c.der).has_value(), c.outcome != kMalformed);
  }
  // Spaces and line breaks around the one block are how key files usually end.
  EXPECT_TRUE(VerifyP256Signature("\n  " + key.publicPem + "\n\n", message_, der));
}

TEST_F(P256VerifyTest, KeysOtherThanOneP256PublicKeyAreRefused) {
  const TCliKeyPair p256 = CliKeyPair(dir_, "p256", "prime256v1");
  const Bytes der = CliSign(dir_, p256, message_);
  // A valid signature by another key must not verify (and must not throw).
  EXPECT_FALSE(VerifyP256Signature(CliKeyPair(dir_, "other", "P-256").publicPem, message_, der));

  struct Case {
    const char* what;
    std::string pem;
  };
  const Case cases[] = {
      {"secp384r1", CliKeyPair(dir_, "p384", "secp384r1").publicPem},
      // Also 256 bits, and also a curve openssl signs with: only the group name tells them apart.
      {"secp256k1", CliKeyPair(dir_, "k1", "secp256k1").publicPem},
      {"RSA", CliKeyPair(dir_, "rsa", "rsa").publicPem},
      {"the private key", ReadTextFile(p256.privatePath)},
      {"text before the block", "release key:\n" + p256.publicPem},
      {"text after the block", p256.publicPem + "old key follows\n"},
      {"two blocks", p256.publicPem + p256.publicPem},
      {"damaged base64", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(VerifyP256Signature(c.pem, message_, der), EReleaseRefused);
  }
}

}  // namespace
}  // namespace lumen::test
