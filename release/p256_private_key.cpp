// Strict reading and writing of P-256 private keys as PEM; see p256_private_key.h.
#include "release/p256_private_key.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "platform/wipe.h"
#include "release/der_reader.h"
#include "release/p256_key_der.h"
#include "release/text_fields.h"

namespace lumen {
namespace {

// The order n of the P-256 group: a private scalar lies in [1, n-1].
constexpr std::array<uint8_t, 32> kP256Order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kObjectId = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kParameters = 0xA0;  // [0] EXPLICIT of ECPrivateKey
constexpr uint8_t kPublicKey = 0xA1;   // [1] EXPLICIT of ECPrivateKey

// Every encoding of a P-256 key has the same lengths, so writing one is filling in fixed
// frames. PKCS#8 PrivateKeyInfo up to the scalar, then from the scalar to the point's x.
constexpr uint8_t kPkcs8BeforeD[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06,
                                     0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
                                     0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07,
                                     0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr uint8_t kPkcs8BeforePoint[] = {0xA1, 0x44, 0x03, 0x42, 0x00, 0x04};
// SubjectPublicKeyInfo up to the point's x.
constexpr uint8_t kSpkiBeforePoint[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                        0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                        0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// Bytes or text that held key material, wiped before the memory is given back. The size is
// fixed up front, so nothing is left behind by a reallocation.
template <typename TContainer>
class TWiped {
 public:
  explicit TWiped(TContainer value) : value_(std::move(value)) {}
  ~TWiped() { WipeMemory(value_.data(), value_.size()); }
  TWiped(const TWiped&) = delete;
  TWiped& operator=(const TWiped&) = delete;

  TContainer& operator*() { return value_; }
  const TContainer& operator*() const { return value_; }
  TContainer* operator->() { return &value_; }
  const TContainer* operator->() const { return &value_; }

 private:
  TContainer value_;
};

using p256der::kP256Oid;
using p256der::Refuse;

// RFC 5915's ECPrivateKey: SEQUENCE { INTEGER 1, OCTET STRING d, [0] curve OPTIONAL,
// [1] BIT STRING point }, the optional [1] required here (a key without its public half would
// need the point computed from d).
TP256PrivateKey ReadEcPrivateKey(std::span<const uint8_t> der, std::string_view what) {
  der::TReader outer(der);
  const auto sequence = outer.Next(kSequence);
  if (!sequence || !outer.AtEnd()) Refuse(what, "is not a readable EC private key");
  der::TReader fields(*sequence);
  const auto version = fields.Next(kInteger);
  const auto scalar = fields.Next(kOctetString);
  if (!version || version->size() != 1 || (*version)[0] != 0x01 || !scalar) {
    Refuse(what, "is not a readable EC private key");
  }
  if (const auto parameters = fields.Next(kParameters)) {
    der::TReader curve(*parameters);
    const auto name = curve.Next(kObjectId);
    if (!name || !curve.AtEnd() || !der::SameBytes(*name, kP256Oid)) {
      Refuse(what, "is on another curve than P-256 (prime256v1)");
    }
  }
  const auto publicKey = fields.Next(kPublicKey);
  if (!publicKey || !fields.AtEnd()) Refuse(what, "does not carry its public key");
  der::TReader point(*publicKey);
  const auto bits = point.Next(kBitString);
  if (!bits || !point.AtEnd()) Refuse(what, "does not carry its public key");

  TP256PrivateKey key;
  if (scalar->size() != key.d.size()) Refuse(what, "does not hold a 32-byte P-256 private key");
  std::copy(scalar->begin(), scalar->end(), key.d.begin());
  const bool zero = std::all_of(key.d.begin(), key.d.end(), [](uint8_t b) { return b == 0; });
  // Big-endian byte arrays of equal length compare as the numbers do.
  if (zero || !(key.d < kP256Order)) Refuse(what, "holds a private key out of range");

  // A BIT STRING without unused bits around the point 04 || x || y.
  if (bits->size() != 2 + 64 || (*bits)[0] != 0x00 || (*bits)[1] != 0x04) {
    Refuse(what, "does not carry an uncompressed P-256 public key");
  }
  std::copy_n(bits->begin() + 2, 32, key.publicKey.x.begin());
  std::copy_n(bits->begin() + 34, 32, key.publicKey.y.begin());
  if (!IsOnP256Curve(key.publicKey)) Refuse(what, "carries a public key that is not on P-256");
  return key;
}

// PKCS#8 PrivateKeyInfo: SEQUENCE { INTEGER 0, AlgorithmIdentifier, OCTET STRING ECPrivateKey }.
// Version 1 (RFC 5958) and attributes are not written by the tools our keys come from.
TP256PrivateKey ReadPkcs8(std::span<const uint8_t> der, std::string_view what) {
  der::TReader outer(der);
  const auto info = outer.Next(kSequence);
  if (!info || !outer.AtEnd()) Refuse(what, "is not a readable private key");
  der::TReader fields(*info);
  const auto version = fields.Next(kInteger);
  const auto algorithm = fields.Next(kSequence);
  if (!version || version->size() != 1 || (*version)[0] != 0x00 || !algorithm) {
    Refuse(what, "is not a readable private key");
  }
  p256der::RequireP256Algorithm(*algorithm, what);
  const auto inner = fields.Next(kOctetString);
  if (!inner || !fields.AtEnd()) Refuse(what, "is not a readable private key");
  return ReadEcPrivateKey(*inner, what);
}

// `der` as a PEM block labelled `label`, 64 base64 characters a line.
std::string Pem(std::span<const uint8_t> der, std::string_view label) {
  const TWiped<std::string> text{Base64(der)};
  std::string pem;
  pem.reserve(text->size() + text->size() / 64 + 2 * label.size() + 40);
  pem += "-----BEGIN " + std::string(label) + "-----\n";
  for (size_t at = 0; at < text->size(); at += 64) {
    pem += std::string_view(*text).substr(at, 64);
    pem += '\n';
  }
  pem += "-----END " + std::string(label) + "-----\n";
  return pem;
}

}  // namespace

TP256PrivateKey::~TP256PrivateKey() {
  WipeMemory(d.data(), d.size());
}

TP256PrivateKey ReadP256PrivateKey(std::string_view pem, std::string_view what) {
  if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
      pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
    Refuse(what, "is encrypted; an unencrypted private key is needed");
  }
  const bool pkcs8 = pem.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos;
  const std::string_view block =
      RequireSinglePemBlock(pem, pkcs8 ? "PRIVATE KEY" : "EC PRIVATE KEY", what);
  std::optional<std::vector<uint8_t>> decoded = p256der::PemBlockDer(block);
  if (!decoded) Refuse(what, "is not a readable unencrypted private key");
  const TWiped<std::vector<uint8_t>> der{*std::move(decoded)};
  return pkcs8 ? ReadPkcs8(*der, what) : ReadEcPrivateKey(*der, what);
}

std::string P256PrivateKeyPem(const TP256PrivateKey& key) {
  TWiped<std::vector<uint8_t>> der{std::vector<uint8_t>()};
  der->reserve(sizeof kPkcs8BeforeD + 32 + sizeof kPkcs8BeforePoint + 64);
  der->insert(der->end(), std::begin(kPkcs8BeforeD), std::end(kPkcs8BeforeD));
  der->insert(der->end(), key.d.begin(), key.d.end());
  der->insert(der->end(), std::begin(kPkcs8BeforePoint), std::end(kPkcs8BeforePoint));
  der->insert(der->end(), key.publicKey.x.begin(), key.publicKey.x.end());
  der->insert(der->end(), key.publicKey.y.begin(), key.publicKey.y.end());
  return Pem(*der, "PRIVATE KEY");
}

std::string P256PublicKeyPem(const TP256PublicKey& key) {
  std::vector<uint8_t> der(std::begin(kSpkiBeforePoint), std::end(kSpkiBeforePoint));
  der.insert(der.end(), key.x.begin(), key.x.end());
  der.insert(der.end(), key.y.begin(), key.y.end());
  return Pem(der, "PUBLIC KEY");
}

}  // namespace lumen
