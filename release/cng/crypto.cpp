// SHA-256 and P-256 signature verification with the system's BCrypt (CNG): the backend of
// release/crypto.h on Windows. The key and the signature are taken apart by our own strict readers
// and handed over in the raw forms BCrypt takes.
#include "release/crypto.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/win32/bcrypt_handles.h"
#include "release/der_signature.h"
#include "release/p256_public_key.h"

namespace lumen {

namespace {

// ntstatus.h's value, which the Windows headers do not all define beside bcrypt.h.
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

void Check(NTSTATUS status, const char* what) {
  if (status < 0) throw EReleaseRefused(what);
}

bcrypt::TAlgorithm OpenAlgorithm(const wchar_t* name, const char* what) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Check(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0), what);
  return bcrypt::TAlgorithm(handle);
}

}  // namespace

struct TSha256::TState {
  bcrypt::TAlgorithm algorithm;
  bcrypt::THash hash;
  bool finished = false;
};

TSha256::TSha256() : state_(std::make_unique<TState>()) {
  state_->algorithm = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM, "SHA-256 is not available");
  BCRYPT_HASH_HANDLE handle = nullptr;
  Check(BCryptCreateHash(state_->algorithm.get(), &handle, nullptr, 0, nullptr, 0, 0),
        "out of memory for a SHA-256 context");
  state_->hash.reset(handle);
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* bytes, size_t size) {
  if (state_->finished) {
    throw EReleaseRefused("SHA-256 updated after its final value");
  }
  // Pieces of at most 1 GiB, so that a count always fits BCrypt's 32-bit length.
  constexpr size_t kPiece = size_t{1} << 30;
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    const size_t piece = std::min(size, kPiece);
    Check(BCryptHashData(state_->hash.get(), bcrypt::Input(at), static_cast<ULONG>(piece), 0),
          "SHA-256 failed");
    at += piece;
    size -= piece;
  }
}

TSha256Digest TSha256::Final() {
  if (state_->finished) {
    throw EReleaseRefused("SHA-256 finished twice");
  }
  state_->finished = true;
  TSha256Digest digest{};
  Check(BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
        "SHA-256 failed");
  return digest;
}

bool VerifyP256Signature(std::string_view publicKeyPem, std::string_view message,
                         std::span<const uint8_t> derSignature) {
  // The point is checked to be on the curve before BCrypt sees it: whether its import does so is
  // not something to rely on.
  const TP256PublicKey point = ReadP256PublicKey(publicKeyPem, "the release key");
  const std::optional<TP256SignatureValues> values = ParseP256DerSignature(derSignature);
  if (!values) {
    return false;
  }

  // BCRYPT_ECCPUBLIC_BLOB: the header, then x and y as 32-byte big-endian numbers.
  std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::copy_n(reinterpret_cast<const uint8_t*>(&header), sizeof header, blob.begin());
  std::copy(point.x.begin(), point.x.end(), blob.begin() + sizeof header);
  std::copy(point.y.begin(), point.y.end(), blob.begin() + sizeof header + 32);
  const bcrypt::TAlgorithm algorithm =
      OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM, "ECDSA P-256 is not available");
  BCRYPT_KEY_HANDLE handle = nullptr;
  Check(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                            static_cast<ULONG>(blob.size()), 0),
        "the release key could not be imported");
  const bcrypt::TKey key(handle);

  // The signature as BCrypt takes it: r || s, each 32 bytes big-endian.
  std::array<uint8_t, 64> raw{};
  std::copy(values->r.begin(), values->r.end(), raw.begin());
  std::copy(values->s.begin(), values->s.end(), raw.begin() + 32);
  TSha256Digest digest = Sha256(message);
  const NTSTATUS status =
      BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                            raw.data(), static_cast<ULONG>(raw.size()), 0);
  if (status == kStatusInvalidSignature) {
    return false;
  }
  Check(status, "the signature could not be checked");
  return true;
}

}  // namespace lumen
