// AES blocks, HMAC-SHA1 and PBKDF2 with the system's BCrypt (CNG): the backend of
// cipher_primitives.h on Windows.
#include "archive/cipher_primitives.h"

#include <climits>
#include <stdexcept>
#include <string>

#include "platform/exceptions.h"
#include "platform/win32/bcrypt_handles.h"

namespace lumen {

namespace {

// Any negative status, which is NTSTATUS's error severity, raises Exception naming the failed
// step; success and informational codes, zero or positive, pass through.
void Check(NTSTATUS status, const char* what) {
  if (status < 0) {
    throw Exception(std::string("AES decryption: ") + what + " failed");
  }
}

// The handle is wrapped only after the open has succeeded, so a failed open throws before any
// wrapper holds a null handle.
bcrypt::TAlgorithm OpenAlgorithm(const wchar_t* name, ULONG flags, const char* what) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Check(BCryptOpenAlgorithmProvider(&handle, name, nullptr, flags), what);
  return bcrypt::TAlgorithm(handle);
}

// HMAC pads its key with zero bytes to the hash's block size, so the empty key and a single zero
// byte give the same code; BCrypt is not relied on to take a key of no bytes.
const uint8_t kZeroByte = 0;

}  // namespace

// key is declared after algorithm, so members being destroyed in reverse order, the key goes
// before the provider it was generated from.
struct TAesBlockCipher::TImpl {
  bcrypt::TAlgorithm algorithm;
  bcrypt::TKey key;
};

TAesBlockCipher::TAesBlockCipher(std::span<const uint8_t> key) : impl_(std::make_unique<TImpl>()) {
  // The size is checked before any provider is opened, so a bad key costs no BCrypt call.
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
  }
  impl_->algorithm = OpenAlgorithm(BCRYPT_AES_ALGORITHM, 0, "cipher provider");
  // ECB makes each 16-byte block independent; the counter blocks built by aes_transform.cpp are
  // what turn this into counter mode, and no IV is passed below.
  Check(BCryptSetProperty(impl_->algorithm.get(), BCRYPT_CHAINING_MODE,
                          bcrypt::Input(BCRYPT_CHAIN_MODE_ECB), sizeof(BCRYPT_CHAIN_MODE_ECB), 0),
        "cipher set-up");
  BCRYPT_KEY_HANDLE handle = nullptr;
  Check(BCryptGenerateSymmetricKey(impl_->algorithm.get(), &handle, nullptr, 0,
                                   bcrypt::Input(key.data()), static_cast<ULONG>(key.size()), 0),
        "cipher key");
  impl_->key.reset(handle);
}

TAesBlockCipher::~TAesBlockCipher() = default;

void TAesBlockCipher::EncryptBlocks(std::span<const uint8_t> in, std::span<uint8_t> out) {
  // A batch of 256 blocks is 4096 bytes, which passes; 4097 bytes or a smaller out raises
  // std::invalid_argument before BCrypt sees it.
  if (in.size() % kBlockSize != 0 || out.size() != in.size() || in.size() > ULONG_MAX) {
    throw std::invalid_argument("AES blocks of the wrong size");
  }
  ULONG written = 0;
  // Flags 0 ask for no padding, so a whole number of blocks must come back exactly as long as it
  // went in.
  Check(BCryptEncrypt(impl_->key.get(), bcrypt::Input(in.data()), static_cast<ULONG>(in.size()),
                      nullptr, nullptr, 0, out.data(), static_cast<ULONG>(out.size()), &written, 0),
        "AES block encryption");
  // A short write would leave part of the key stream stale, so it is treated like a failed call.
  if (written != in.size()) {
    throw Exception("AES decryption: AES block encryption failed");
  }
}

struct THmacSha1::TImpl {
  bcrypt::TAlgorithm algorithm;
  bcrypt::THash hash;
};

THmacSha1::THmacSha1(std::span<const uint8_t> key) : impl_(std::make_unique<TImpl>()) {
  if (key.size() > ULONG_MAX) throw std::invalid_argument("HMAC key too long");
  // An empty key would otherwise reach BCryptCreateHash as a pointer to no bytes.
  if (key.empty()) key = std::span(&kZeroByte, 1);
  impl_->algorithm =
      OpenAlgorithm(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, "HMAC provider");
  BCRYPT_HASH_HANDLE handle = nullptr;
  Check(BCryptCreateHash(impl_->algorithm.get(), &handle, nullptr, 0, bcrypt::Input(key.data()),
                         static_cast<ULONG>(key.size()), 0),
        "HMAC set-up");
  impl_->hash.reset(handle);
}

THmacSha1::~THmacSha1() = default;

void THmacSha1::Update(std::span<const uint8_t> data) {
  // Pieces of at most 1 GiB, so that a count always fits BCrypt's 32-bit length.
  constexpr size_t kPiece = size_t{1} << 30;
  while (!data.empty()) {
    // For example, 2.5 GiB is hashed in three calls of 1 GiB, 1 GiB and 0.5 GiB; the HMAC is the
    // same as over one call.
    const std::span<const uint8_t> piece = data.first(std::min(data.size(), kPiece));
    Check(BCryptHashData(impl_->hash.get(), bcrypt::Input(piece.data()),
                         static_cast<ULONG>(piece.size()), 0),
          "HMAC update");
    data = data.subspan(piece.size());
  }
}

THmacSha1::TValue THmacSha1::Value() const {
  // Finishing a copy leaves the running code untouched for further data.
  BCRYPT_HASH_HANDLE handle = nullptr;
  Check(BCryptDuplicateHash(impl_->hash.get(), &handle, nullptr, 0, 0), "HMAC copy");
  const bcrypt::THash copy(handle);
  TValue value{};
  Check(BCryptFinishHash(copy.get(), value.data(), static_cast<ULONG>(value.size()), 0),
        "HMAC final");
  return value;
}

std::vector<uint8_t> Pbkdf2HmacSha1(const std::string& password, std::span<const uint8_t> salt,
                                    int iterations, size_t length) {
  // Every length must fit BCrypt's ULONG, and zero iterations would derive nothing.
  if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || length > ULONG_MAX ||
      iterations < 1) {
    throw std::invalid_argument("PBKDF2 input out of range");
  }
  std::span<const uint8_t> secret(reinterpret_cast<const uint8_t*>(password.data()),
                                  password.size());
  if (secret.empty()) secret = std::span(&kZeroByte, 1);  // the HMAC key, see kZeroByte
  // The HMAC flag makes this SHA-1 provider act as HMAC-SHA1, the pseudo-random function PBKDF2
  // iterates.
  const bcrypt::TAlgorithm prf =
      OpenAlgorithm(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, "HMAC provider");
  // For 256-bit AES the caller asks for 66 bytes: 32 for the cipher key, 32 for the HMAC key and 2
  // for the verifier.
  std::vector<uint8_t> out(length);
  Check(BCryptDeriveKeyPBKDF2(prf.get(), bcrypt::Input(secret.data()),
                              static_cast<ULONG>(secret.size()), bcrypt::Input(salt.data()),
                              static_cast<ULONG>(salt.size()), static_cast<ULONGLONG>(iterations),
                              out.data(), static_cast<ULONG>(out.size()), 0),
        "key derivation");
  return out;
}

}  // namespace lumen
