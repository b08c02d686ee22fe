// The verification cases of signature_cases.h.
#include "tests/release/signature_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>

#include "release/crypto.h"
#include "release/der_signature.h"
#include "release/text_fields.h"

namespace lumen::test {
namespace {

// The order n of the P-256 group and the prime p of its field, big-endian.
const Bytes kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                      0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
const Bytes kPrime = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// y0 with y0^2 = b: the curve's point (0, y0) (see the curve test).
const Bytes kRootOfB = {0x66, 0x48, 0x5C, 0x78, 0x0E, 0x2F, 0x83, 0xD7, 0x24, 0x33, 0xBD,
                        0x5D, 0x84, 0xA0, 0x6B, 0xB6, 0x54, 0x1C, 0x2A, 0xF3, 0x1D, 0xAE,
                        0x87, 0x17, 0x28, 0xBF, 0x85, 0x6A, 0x17, 0x4F, 0x93, 0xF4};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A DER element with a short-form length holding `content` exactly as given, so that
// non-canonical forms can be written.
Bytes Element(uint8_t tag, const Bytes& content) {
  return Concat({{tag, static_cast<uint8_t>(content.size())}, content});
}

Bytes Integer(const Bytes& content) {
  return Element(0x02, content);
}

// The minimal content of a non-negative big-endian number.
Bytes Minimal(Bytes number) {
  while (number.size() > 1 && number[0] == 0 && !(number[1] & 0x80)) number.erase(number.begin());
  if (number[0] & 0x80) number.insert(number.begin(), 0x00);
  return number;
}

Bytes Sequence(const Bytes& r, const Bytes& s) {
  return Element(0x30, Concat({Integer(r), Integer(s)}));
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

// The DER of a PEM public key text, and back (64 base64 characters a line, as openssl writes).
Bytes SpkiOf(const std::string& pem) {
  std::string base64;
  std::string_view body(pem);
  body = body.substr(body.find('\n') + 1);
  body = body.substr(0, body.find("-----END"));
  for (char c : body) {
    if (c != '\n' && c != '\r') base64.push_back(c);
  }
  return ParseBase64(base64).value();
}

std::string PemOf(const Bytes& spki) {
  const std::string base64 = Base64(spki);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

enum TOutcome { kValid, kWrong, kMalformed };

}  // namespace

void ExpectSignatureAlterationsRefused(const std::string& publicPem, const std::string& message,
                                       const Bytes& der) {
  const auto [r, s] = Split(der);
  const Bytes rValue = r[0] == 0 ? Bytes(r.begin() + 1, r.end()) : r;
  const Bytes sValue = s[0] == 0 ? Bytes(s.begin() + 1, s.end()) : s;
  const Bytes zero = {0x00};
  Bytes flippedS = der;
  flippedS.back() ^= 0x01;
  Bytes flippedR = der;
  flippedR[4 + r.size() - 1] ^= 0x01;
  std::string flippedMessage = message;
  flippedMessage[flippedMessage.size() / 2] ^= 0x01;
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
      {"as made", der, message, kValid},
      {"re-encoded by us", Sequence(Minimal(rValue), Minimal(sValue)), message, kValid},
      // (r, n - s) is the same signature's other form; no low-s rule is part of the format.
      {"s replaced by n - s", Sequence(r, Minimal(Subtract(kOrder, sValue))), message, kValid},
      {"one bit of the message flipped", der, flippedMessage, kWrong},
      {"one bit of r flipped", flippedR, message, kWrong},
      {"one bit of s flipped", flippedS, message, kWrong},
      {"message with one byte more", der, message + "\n", kWrong},
      {"r zero", Sequence(zero, s), message, kMalformed},
      {"s zero", Sequence(r, zero), message, kMalformed},
      {"r equal to the order", Sequence(Minimal(kOrder), s), message, kMalformed},
      {"s equal to the order", Sequence(r, Minimal(kOrder)), message, kMalformed},
      {"r above the order", Sequence(Minimal(Plus(kOrder, 1)), s), message, kMalformed},
      {"s above the order", Sequence(r, Minimal(Bytes(32, 0xFF))), message, kMalformed},
      {"r of 33 value bytes", Sequence(Minimal(Bytes(33, 0x01)), s), message, kMalformed},
      {"truncated by one byte", Bytes(der.begin(), der.end() - 1), message, kMalformed},
      {"truncated to the sequence header", Bytes(der.begin(), der.begin() + 2), message,
       kMalformed},
      {"empty", Bytes{}, message, kMalformed},
      {"a byte after the sequence", trailing, message, kMalformed},
      {"a byte inside the sequence after s", paddedInside, message, kMalformed},
      {"extra leading zero in r", Sequence(leadingZero, s), message, kMalformed},
      {"extra leading zero in s", Sequence(r, sLeadingZero), message, kMalformed},
      {"r negative", Sequence(negative, s), message, kMalformed},
      {"long-form sequence length", longForm, message, kMalformed},
      {"SET instead of SEQUENCE", set, message, kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VerifyP256Signature(publicPem, c.message, c.der), c.outcome == kValid);
    // The shared reader alone must refuse every malformed encoding: a backend without OpenSSL's
    // own checks relies on it.
    EXPECT_EQ(ParseP256DerSignature(c.der).has_value(), c.outcome != kMalformed);
  }
  // Spaces and line breaks around the one block are how key files usually end.
  EXPECT_TRUE(VerifyP256Signature("\n  " + publicPem + "\n\n", message, der));
}

void ExpectKeyAlterationsRefused(const std::string& publicPem, const std::string& message,
                                 const Bytes& der) {
  // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 0 unused, 04 x y } }
  const Bytes spki = SpkiOf(publicPem);
  ASSERT_EQ(spki.size(), 91u);
  const Bytes x(spki.begin() + 27, spki.begin() + 59);
  const Bytes y(spki.begin() + 59, spki.end());
  const Bytes ecKey = Element(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01});
  const Bytes p256 = Element(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
  const Bytes k1 = Element(0x06, {0x2B, 0x81, 0x04, 0x00, 0x0A});
  const auto key = [&](const Bytes& curve, const Bytes& bitString) {
    return Element(0x30, Concat({Element(0x30, Concat({ecKey, curve})), Element(0x03, bitString)}));
  };
  const auto point = [&](const Bytes& px, const Bytes& py) {
    return key(p256, Concat({{0x00, 0x04}, px, py}));
  };
  ASSERT_EQ(point(x, y), spki) << "the key is not laid out as openssl writes P-256 keys";
  Bytes yFlipped = y;
  yFlipped.back() ^= 0x01;
  Bytes xFlipped = x;
  xFlipped[0] ^= 0x40;
  const uint8_t yOdd = y.back() & 1;
  Bytes longLength = spki;
  longLength.insert(longLength.begin() + 1, 0x81);

  struct Case {
    const char* what;
    Bytes spki;
  };
  const Case refused[] = {
      {"one bit of y flipped", point(x, yFlipped)},
      {"one bit of x flipped", point(xFlipped, y)},
      {"the origin", point(Bytes(32, 0), Bytes(32, 0))},
      // (p, y0) is (0, y0) modulo p, a point of the curve: only the range check refuses it.
      {"x at the prime", point(kPrime, kRootOfB)},
      {"y at the prime", point(x, kPrime)},
      {"compressed point", key(p256, Concat({{0x00, static_cast<uint8_t>(0x02 | yOdd)}, x}))},
      {"hybrid point", key(p256, Concat({{0x00, static_cast<uint8_t>(0x06 | yOdd)}, x, y}))},
      {"secp256k1's identifier", key(k1, Concat({{0x00, 0x04}, x, y}))},
      {"no curve",
       Element(0x30, Concat({Element(0x30, ecKey), Element(0x03, Concat({{0x00, 0x04}, x, y}))}))},
      {"unused bits in the bit string", key(p256, Concat({{0x01, 0x04}, x, y}))},
      {"a byte after the key", Concat({spki, {0x00}})},
      {"a byte short", Bytes(spki.begin(), spki.end() - 1)},
      {"long-form length", longLength},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(VerifyP256Signature(PemOf(c.spki), message, der), EReleaseRefused);
  }
  // The negated point (x, p - y) is on the curve too: a good key, but not the signer's.
  EXPECT_FALSE(VerifyP256Signature(PemOf(point(x, Subtract(kPrime, y))), message, der));
  EXPECT_TRUE(VerifyP256Signature(PemOf(spki), message, der));
}

void ExpectOtherKeysRefused(const std::string& publicPem, const TOtherKeys& others,
                            const std::string& message, const Bytes& der) {
  // A valid signature by another key must not verify (and must not throw).
  EXPECT_FALSE(VerifyP256Signature(others.p256Other, message, der));

  struct Case {
    const char* what;
    std::string pem;
  };
  const Case cases[] = {
      {"secp384r1", others.secp384r1},
      // Also 256 bits, and also a curve openssl signs with: only the curve's identifier tells
      // them apart.
      {"secp256k1", others.secp256k1},
      {"RSA", others.rsa},
      {"the private key", others.p256Private},
      {"text before the block", "release key:\n" + publicPem},
      {"text after the block", publicPem + "old key follows\n"},
      {"two blocks", publicPem + publicPem},
      {"damaged base64", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(VerifyP256Signature(c.pem, message, der), EReleaseRefused);
  }
}

}  // namespace lumen::test
