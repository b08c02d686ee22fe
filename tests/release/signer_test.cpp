// The release signer on every platform: made key pairs sign what their public half verifies, a
// fixed key made by the openssl program gives its public key exactly as that program wrote it,
// and the strict private key reader refuses every key that is not one unencrypted P-256 key.
#include "release/signer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "release/crypto.h"
#include "release/der_signature.h"
#include "release/p256_private_key.h"
#include "release/text_fields.h"

namespace lumen::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A throwaway test key: `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256`, its
// traditional form by `openssl ec`, and its public half by `openssl pkey -pubout`.
const std::string kFixedPrivatePem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgruoJ3RuKP/HtI/+P\n"
    "xqdmlPeelHV/Nhpp7iAw82pZkjmhRANCAAT0vNhyv8lf+tVFjpmAD4hwdEstp2tt\n"
    "uL9IRNn+yUxG5efO4a4wS5difrPGTRHDLSW3A1wDLaIntGigewT13JNM\n"
    "-----END PRIVATE KEY-----\n";
const std::string kFixedTraditionalPem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIK7qCd0bij/x7SP/j8anZpT3npR1fzYaae4gMPNqWZI5oAoGCCqGSM49\n"
    "AwEHoUQDQgAE9LzYcr/JX/rVRY6ZgA+IcHRLLadrbbi/SETZ/slMRuXnzuGuMEuX\n"
    "Yn6zxk0Rwy0ltwNcAy2iJ7RooHsE9dyTTA==\n"
    "-----END EC PRIVATE KEY-----\n";
const std::string kFixedPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE9LzYcr/JX/rVRY6ZgA+IcHRLLadr\n"
    "bbi/SETZ/slMRuXnzuGuMEuXYn6zxk0Rwy0ltwNcAy2iJ7RooHsE9dyTTA==\n"
    "-----END PUBLIC KEY-----\n";
// The numbers inside the fixed key, as `openssl asn1parse` shows them.
constexpr std::string_view kFixedD =
    "aeea09dd1b8a3ff1ed23ff8fc6a76694f79e94757f361a69ee2030f36a599239";
constexpr std::string_view kFixedX =
    "f4bcd872bfc95ffad5458e99800f8870744b2da76b6db8bf4844d9fec94c46e5";
constexpr std::string_view kFixedY =
    "e7cee1ae304b97627eb3c64d11c32d25b7035c032da227b468a07b04f5dc934c";

// Other throwaway keys: one on P-384, and the fixed key encrypted by `openssl pkey -aes256` and
// by `openssl ec -aes256`.
const std::string kP384PrivatePem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDAXetKBifNhmX5YObsn\n"
    "O3SP+NtGj3/JS3geTK+8d6x8u6twqnN4Q8rr8kY+k1Xi+o6hZANiAAQRo18Y065e\n"
    "N/a1/5tIaE4fiWOXGrfQEPgnza2lPzIvJjET+qVDwWCeXhyXFp5KHPZWgtk6EqaL\n"
    "e9Kqy4xa0mkxe0+cTdO/8PCYRAVXub8fXHdbSpy3IsYWwc/TDx+ZBKU=\n"
    "-----END PRIVATE KEY-----\n";
const std::string kEncryptedPkcs8Pem =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAjlY9YqCoEDHgICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEDNWjFEck9/t5G3D/9YBhU0EgZA+\n"
    "YK1wKR9Hrszk6eGTNBqLvijEEQvd/fZ226JcNogbGUB6B9SbH5WaandapZZYOZ1Q\n"
    "JHIFo8i74gxuErpTiOqzh/k7ab19uMpdJNyR+2fyeFWivo6S3PQPlN3vQfAog1Rg\n"
    "3e3ISb2RI+2fsbP+dZ7Szh2nbndLII2u3obxMLBKuhfewEY1qTK5lHZY+vs3C/4=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
const std::string kEncryptedTraditionalPem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "Proc-Type: 4,ENCRYPTED\n"
    "DEK-Info: AES-256-CBC,1EA6619CF81294B20D90BF5550F9B308\n"
    "\n"
    "7F9KMa2WSkOg47nsOUb34ZI5dN46n6nhp3Xrd0lWLPGGy4ZGUht48KaXwhcnSWpq\n"
    "DEfrOIMWVZs16Gy6jo2i+OUEz8essAoDUCIBIRvVGnS/psVlnBXhaOSTFjty0zp7\n"
    "h9ZdytdDMU7HLFH8axTFdNwI/kRg0yqjxExe6Ud5a3Q=\n"
    "-----END EC PRIVATE KEY-----\n";

Bytes Hex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The parts of a P-256 private key as DER, each to be altered on its own.
struct TKeyParts {
  Bytes pkcs8Version = {0x00};
  Bytes keyType = Hex("2a8648ce3d0201");  // id-ecPublicKey
  Bytes curve = Hex("2a8648ce3d030107");  // prime256v1
  Bytes ecVersion = {0x01};
  Bytes d = Hex(kFixedD);
  std::optional<Bytes> parameters;                                         // content of [0]
  std::optional<Bytes> point = Cat({{0x04}, Hex(kFixedX), Hex(kFixedY)});  // in [1] BIT STRING
  Bytes insideKeyAfterPoint;
  Bytes afterAll;
  // Lengths below 128 in the long form too: valid BER, never DER.
  bool longLengths = false;

  Bytes Tlv(uint8_t tag, const Bytes& content) const {
    Bytes der = {tag};
    if (content.size() >= 0x80 || longLengths) der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(content.size()));
    return Cat({der, content});
  }

  Bytes EcPrivateKey() const {
    Bytes fields = Cat({Tlv(0x02, ecVersion), Tlv(0x04, d)});
    if (parameters) fields = Cat({fields, Tlv(0xA0, *parameters)});
    if (point) fields = Cat({fields, Tlv(0xA1, Tlv(0x03, Cat({{0x00}, *point})))});
    return Tlv(0x30, Cat({fields, insideKeyAfterPoint}));
  }

  std::string Pkcs8Pem() const {
    const Bytes algorithm = Tlv(0x30, Cat({Tlv(0x06, keyType), Tlv(0x06, curve)}));
    const Bytes info = Cat({Tlv(0x02, pkcs8Version), algorithm, Tlv(0x04, EcPrivateKey())});
    return Pem(Cat({Tlv(0x30, info), afterAll}), "PRIVATE KEY");
  }

  std::string TraditionalPem() const {
    return Pem(Cat({EcPrivateKey(), afterAll}), "EC PRIVATE KEY");
  }

  static std::string Pem(const Bytes& der, const std::string& label) {
    const std::string text = Base64(der);
    std::string pem = "-----BEGIN " + label + "-----\n";
    for (size_t at = 0; at < text.size(); at += 64) pem += text.substr(at, 64) + "\n";
    return pem + "-----END " + label + "-----\n";
  }
};

TEST(ReleaseSignerTest, MadePairsSignWhatOnlyTheirPublicKeyVerifies) {
  const TKeyPairPem pair = GenerateP256KeyPair();
  const TKeyPairPem other = GenerateP256KeyPair();
  EXPECT_TRUE(pair.privateKeyPem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_NE(pair.publicKeyPem, other.publicKeyPem);
  const TReleaseSigner signer(pair.privateKeyPem);
  EXPECT_EQ(signer.PublicKeyPem(), pair.publicKeyPem);
  // The private key carries its public half, so the strict reader takes it as well.
  EXPECT_EQ(P256PublicKeyPem(ReadP256PrivateKey(pair.privateKeyPem, "key").publicKey),
            pair.publicKeyPem);

  // Enough signatures that r and s of every DER length appear: a top bit that needs a zero byte
  // half the time, a leading zero byte to drop one time in 128.
  const std::string message = "lumen-courier-release 1\nkey test\nserial 1\n";
  std::set<size_t> sizes;
  std::set<Bytes> signatures;
  for (int i = 0; i < 200; ++i) {
    const Bytes der = signer.Sign(message);
    ASSERT_TRUE(ParseP256DerSignature(der).has_value()) << i;
    ASSERT_TRUE(VerifyP256Signature(pair.publicKeyPem, message, der)) << i;
    sizes.insert(der.size());
    signatures.insert(der);
  }
  EXPECT_GE(sizes.size(), 3u) << "signature lengths all alike: padding never exercised";
  EXPECT_EQ(signatures.size(), 200u) << "a nonce was used twice";

  const Bytes der = signer.Sign(message);
  EXPECT_FALSE(VerifyP256Signature(pair.publicKeyPem, message + " ", der));
  EXPECT_FALSE(VerifyP256Signature(other.publicKeyPem, message, der));
  EXPECT_TRUE(VerifyP256Signature(other.publicKeyPem, message,
                                  TReleaseSigner(other.privateKeyPem).Sign(message)));
}

TEST(ReleaseSignerTest, FixedOpensslKeyGivesItsPublicKeyAndSignsForIt) {
  for (const std::string& pem : {kFixedPrivatePem, kFixedTraditionalPem,
                                 "\n  " + kFixedPrivatePem + "\r\n", kFixedTraditionalPem + "\n"}) {
    SCOPED_TRACE(pem.substr(0, 40));
    const TReleaseSigner signer(pem);
    EXPECT_EQ(signer.PublicKeyPem(), kFixedPublicPem);
    for (const std::string message : {"", "lumen-courier-release 1\n"}) {
      EXPECT_TRUE(VerifyP256Signature(kFixedPublicPem, message, signer.Sign(message)));
    }
  }
}

// The reader and writer against what the openssl program wrote for the same key.
TEST(P256PrivateKeyTest, ReadsAndWritesTheFixedKeyAsOpensslDoes) {
  const TP256PrivateKey key = ReadP256PrivateKey(kFixedPrivatePem, "key");
  EXPECT_EQ(Bytes(key.d.begin(), key.d.end()), Hex(kFixedD));
  const TP256PublicKey expected = ReadP256PublicKey(kFixedPublicPem, "key");
  EXPECT_EQ(key.publicKey.x, expected.x);
  EXPECT_EQ(key.publicKey.y, expected.y);
  EXPECT_EQ(P256PrivateKeyPem(key), kFixedPrivatePem);
  EXPECT_EQ(P256PublicKeyPem(key.publicKey), kFixedPublicPem);

  const TP256PrivateKey traditional = ReadP256PrivateKey(kFixedTraditionalPem, "key");
  EXPECT_EQ(traditional.d, key.d);
  EXPECT_EQ(traditional.publicKey.x, key.publicKey.x);
  EXPECT_EQ(traditional.publicKey.y, key.publicKey.y);

  // The test's own DER builder, unaltered, must make exactly those texts, or its alterations
  // below would test something else.
  EXPECT_EQ(TKeyParts{}.Pkcs8Pem(), kFixedPrivatePem);
  TKeyParts named;
  named.parameters = named.Tlv(0x06, named.curve);
  EXPECT_EQ(named.TraditionalPem(), kFixedTraditionalPem);
  // Curve parameters inside PKCS#8 say nothing new, but are allowed when they name P-256.
  EXPECT_EQ(ReadP256PrivateKey(named.Pkcs8Pem(), "key").d, key.d);
}

TEST(ReleaseSignerTest, RefusesTextsThatAreNotOneUnencryptedP256PrivateKey) {
  const std::string lastBase64Line = "uL9IRNn+yUxG5efO4a4wS5difrPGTRHDLSW3A1wDLaIntGigewT13JNM\n";
  struct Case {
    const char* what;
    std::string pem;
  };
  const Case cases[] = {
      {"empty", ""},
      {"junk", "junk"},
      {"the public key", kFixedPublicPem},
      {"damaged base64", Replaced(kFixedPrivatePem, "+P\n", "*P\n")},
      {"a base64 character missing", Replaced(kFixedPrivatePem, "+P\n", "P\n")},
      {"a base64 line missing", Replaced(kFixedPrivatePem, lastBase64Line, "")},
      {"a P-384 key", kP384PrivatePem},
      {"encrypted PKCS#8", kEncryptedPkcs8Pem},
      {"encrypted traditional", kEncryptedTraditionalPem},
      {"two keys", kFixedPrivatePem + kFixedPrivatePem},
      {"text before the key", "key:\n" + kFixedPrivatePem},
      {"text after the key", kFixedPrivatePem + "#"},
      {"the end line missing", Replaced(kFixedPrivatePem, "-----END PRIVATE KEY-----\n", "")},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(TReleaseSigner{c.pem}, EReleaseRefused) << c.what;
    EXPECT_THROW(ReadP256PrivateKey(c.pem, "key"), EReleaseRefused) << c.what;
  }
  // OpenSSL's reader looks past the label and takes PKCS#8 under the traditional one; ours keeps
  // each form to its own label.
  const std::string mislabelled =
      Replaced(Replaced(kFixedPrivatePem, "BEGIN PRIVATE", "BEGIN EC PRIVATE"), "END PRIVATE",
               "END EC PRIVATE");
  EXPECT_THROW(ReadP256PrivateKey(mislabelled, "key"), EReleaseRefused);
}

// Each rule of the private key encoding broken on its own, in both forms where it applies.
TEST(P256PrivateKeyTest, RefusesEveryBrokenRuleOfTheEncoding) {
  const Bytes order = Hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  Bytes orderMinusOne = order;
  orderMinusOne.back() -= 1;
  Bytes offCurve = TKeyParts{}.point.value();
  offCurve.back() ^= 0x01;
  struct Case {
    const char* what;
    std::function<void(TKeyParts&)> alter;
    bool pkcs8Only;
  };
  const Case cases[] = {
      {"PKCS#8 version 1", [](TKeyParts& k) { k.pkcs8Version = {0x01}; }, true},
      {"PKCS#8 version of two bytes",
       [](TKeyParts& k) {
         k.pkcs8Version = {0x00, 0x00};
       },
       true},
      {"an RSA key", [](TKeyParts& k) { k.keyType = Hex("2a864886f70d010101"); }, true},
      {"secp384r1", [](TKeyParts& k) { k.curve = Hex("2b81040022"); }, true},
      {"secp256k1", [](TKeyParts& k) { k.curve = Hex("2b8104000a"); }, true},
      {"ECPrivateKey version 0", [](TKeyParts& k) { k.ecVersion = {0x00}; }, false},
      {"ECPrivateKey version 2", [](TKeyParts& k) { k.ecVersion = {0x02}; }, false},
      {"a scalar of 31 bytes", [](TKeyParts& k) { k.d.erase(k.d.begin()); }, false},
      {"a scalar of 33 bytes", [](TKeyParts& k) { k.d.insert(k.d.begin(), 0x00); }, false},
      {"a scalar of zero", [](TKeyParts& k) { k.d = Bytes(32, 0x00); }, false},
      {"a scalar equal to the order", [&](TKeyParts& k) { k.d = order; }, false},
      {"a scalar above the order", [](TKeyParts& k) { k.d = Bytes(32, 0xFF); }, false},
      {"no public key", [](TKeyParts& k) { k.point.reset(); }, false},
      {"a compressed point",
       [](TKeyParts& k) {
         k.point = Cat({{0x02}, Hex(kFixedX)});
       },
       false},
      {"a point off the curve", [&](TKeyParts& k) { k.point = offCurve; }, false},
      {"parameters naming secp384r1",
       [](TKeyParts& k) { k.parameters = k.Tlv(0x06, Hex("2b81040022")); }, false},
      {"explicit curve parameters",
       [](TKeyParts& k) { k.parameters = k.Tlv(0x30, k.Tlv(0x02, {0x01})); }, false},
      {"something after the public key",
       [](TKeyParts& k) {
         k.insideKeyAfterPoint = {0x05, 0x00};
       },
       false},
      {"a byte after the key", [](TKeyParts& k) { k.afterAll = {0x00}; }, false},
      {"lengths in the long form", [](TKeyParts& k) { k.longLengths = true; }, false},
  };
  // The largest scalar allowed still reads, so the range check is not off by one.
  TKeyParts highest;
  highest.d = orderMinusOne;
  EXPECT_NO_THROW(ReadP256PrivateKey(highest.Pkcs8Pem(), "key"));
  for (const Case& c : cases) {
    TKeyParts parts;
    c.alter(parts);
    EXPECT_THROW(ReadP256PrivateKey(parts.Pkcs8Pem(), "key"), EReleaseRefused) << c.what;
    if (!c.pkcs8Only) {
      parts.parameters = parts.parameters.value_or(parts.Tlv(0x06, parts.curve));
      EXPECT_THROW(ReadP256PrivateKey(parts.TraditionalPem(), "key"), EReleaseRefused) << c.what;
    }
  }
}

}  // namespace
}  // namespace lumen::test
