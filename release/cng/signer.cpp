// Signing with a P-256 private key and making key pairs with the system's BCrypt (CNG), so that
// Windows test programs and tools can sign; see signer.h. BCrypt takes and gives keys only as raw
// numbers, so the PEM forms are read and written by our own strict code.
#include "release/signer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "platform/win32/bcrypt_handles.h"
#include "platform/wipe.h"
#include "release/crypto.h"
#include "release/p256_private_key.h"

namespace lumen {
namespace {

constexpr size_t kCoordinate = 32;
// BCRYPT_ECCPRIVATE_BLOB: the header, then x, y and d, each a 32-byte big-endian number.
constexpr size_t kPrivateBlobSize = sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinate;

void Check(NTSTATUS status, const char* what) {
  if (status < 0) throw EReleaseRefused(what);
}

bcrypt::TAlgorithm OpenEcdsaP256() {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Check(BCryptOpenAlgorithmProvider(&handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0),
        "ECDSA P-256 is not available");
  return bcrypt::TAlgorithm(handle);
}

// A private key blob, wiped before its memory is given back.
struct TPrivateBlob {
  std::array<uint8_t, kPrivateBlobSize> bytes{};
  ~TPrivateBlob() { WipeMemory(bytes.data(), bytes.size()); }
};

// One INTEGER of an ECDSA-Sig-Value from a 32-byte big-endian number: no leading zero bytes,
// but one zero byte before a top bit that would otherwise read as a sign.
void AppendDerInteger(std::span<const uint8_t> number, std::vector<uint8_t>& der) {
  const auto first = std::find_if(number.begin(), number.end(), [](uint8_t b) { return b != 0; });
  // BCrypt never gives r or s of zero; a zero would be a broken library, not a signature.
  if (first == number.end()) throw EReleaseRefused("signing gave a zero signature value");
  const bool pad = (*first & 0x80) != 0;
  der.push_back(0x02);
  der.push_back(static_cast<uint8_t>((number.end() - first) + (pad ? 1 : 0)));
  if (pad) der.push_back(0x00);
  der.insert(der.end(), first, number.end());
}

}  // namespace

struct TReleaseSigner::TKey {
  bcrypt::TAlgorithm algorithm;
  bcrypt::TKey key;  // after its provider, so that it goes first
  TP256PublicKey publicKey;
};

TReleaseSigner::TReleaseSigner(std::string_view privateKeyPem) : key_(std::make_unique<TKey>()) {
  const TP256PrivateKey parsed = ReadP256PrivateKey(privateKeyPem, "the signing key");
  key_->publicKey = parsed.publicKey;

  TPrivateBlob blob;
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kCoordinate};
  auto at =
      std::copy_n(reinterpret_cast<const uint8_t*>(&header), sizeof header, blob.bytes.begin());
  at = std::copy(parsed.publicKey.x.begin(), parsed.publicKey.x.end(), at);
  at = std::copy(parsed.publicKey.y.begin(), parsed.publicKey.y.end(), at);
  std::copy(parsed.d.begin(), parsed.d.end(), at);

  key_->algorithm = OpenEcdsaP256();
  BCRYPT_KEY_HANDLE handle = nullptr;
  Check(BCryptImportKeyPair(key_->algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle,
                            blob.bytes.data(), static_cast<ULONG>(blob.bytes.size()), 0),
        "the signing key could not be imported");
  key_->key.reset(handle);

  // The file's public key is what gets published, while signatures come from d alone. The point
  // is not computed from d here, so a sample signature shows that the two belong together before
  // anything is signed that the published key would not verify.
  constexpr std::string_view kProbe = "lumen-courier signing key check";
  if (!VerifyP256Signature(PublicKeyPem(), kProbe, Sign(kProbe))) {
    throw EReleaseRefused("the signing key's public key does not belong to its private key");
  }
}

TReleaseSigner::~TReleaseSigner() = default;

std::vector<uint8_t> TReleaseSigner::Sign(std::string_view message) const {
  TSha256Digest digest = Sha256(message);
  std::array<uint8_t, 2 * kCoordinate> raw{};
  ULONG written = 0;
  Check(BCryptSignHash(key_->key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                       raw.data(), static_cast<ULONG>(raw.size()), &written, 0),
        "signing failed");
  if (written != raw.size()) throw EReleaseRefused("signing gave a signature of another size");

  // SEQUENCE { INTEGER r, INTEGER s }: at most 2 * 35 content bytes, so the short length form.
  std::vector<uint8_t> der = {0x30, 0x00};
  AppendDerInteger(std::span(raw).first(kCoordinate), der);
  AppendDerInteger(std::span(raw).last(kCoordinate), der);
  der[1] = static_cast<uint8_t>(der.size() - 2);
  return der;
}

std::string TReleaseSigner::PublicKeyPem() const {
  return P256PublicKeyPem(key_->publicKey);
}

TKeyPairPem GenerateP256KeyPair() {
  const bcrypt::TAlgorithm algorithm = OpenEcdsaP256();
  BCRYPT_KEY_HANDLE handle = nullptr;
  Check(BCryptGenerateKeyPair(algorithm.get(), &handle, 256, 0),
        "a P-256 key pair could not be made");
  const bcrypt::TKey key(handle);
  Check(BCryptFinalizeKeyPair(key.get(), 0), "a P-256 key pair could not be made");

  TPrivateBlob blob;
  ULONG written = 0;
  Check(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.bytes.data(),
                        static_cast<ULONG>(blob.bytes.size()), &written, 0),
        "a new P-256 key could not be exported");
  BCRYPT_ECCKEY_BLOB header{};
  std::memcpy(&header, blob.bytes.data(), sizeof header);
  if (written != blob.bytes.size() || header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC ||
      header.cbKey != kCoordinate) {
    throw EReleaseRefused("a new P-256 key was exported in an unexpected form");
  }
  TP256PrivateKey pair;
  auto at = blob.bytes.begin() + sizeof header;
  std::copy_n(at, kCoordinate, pair.publicKey.x.begin());
  std::copy_n(at + kCoordinate, kCoordinate, pair.publicKey.y.begin());
  std::copy_n(at + 2 * kCoordinate, kCoordinate, pair.d.begin());
  return {P256PrivateKeyPem(pair), P256PublicKeyPem(pair.publicKey)};
}

}  // namespace lumen
