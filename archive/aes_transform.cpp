// The WinZip AES entry format over the block cipher, HMAC and key derivation of
// cipher_primitives.h: salt and verifier, the little-endian counter and the authentication code.
// Library counter modes count big-endian, so the key stream is made by encrypting counter blocks,
// a batch at a time so that large chunks cost few library calls.
#include "archive/aes_transform.h"

#include <algorithm>
#include <stdexcept>

#include "archive/cipher_primitives.h"
#include "platform/wipe.h"

namespace lumen {

namespace {

constexpr size_t kBlockSize = TAesBlockCipher::kBlockSize;
constexpr size_t kBatchBlocks = 256;

// Every byte is compared whatever the earlier ones held, so the time taken tells nothing about
// where a forged code first differs.
bool EqualInConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

TZACryptoTransform::~TZACryptoTransform() {
  WipeMemory(password_.data(), password_.size());
}

void TZACryptoTransform::SetPassword(std::string password) {
  WipeMemory(password_.data(), password_.size());
  password_ = std::move(password);
}

int AesKeyBitsForStrength(int strength) noexcept {
  switch (strength) {
    case 1:
      return 128;
    case 2:
      return 192;
    case 3:
      return 256;
    default:
      return 0;
  }
}

// Everything that depends on the derived keys; rebuilt by each derivation.
struct TAESCryptoTransform::State {
  State(std::span<const uint8_t> aesKey, std::span<const uint8_t> macKey)
      : cipher(aesKey), mac(macKey) {}
  ~State() { WipeMemory(keyStream.data(), keyStream.size()); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  TAesBlockCipher cipher;
  THmacSha1 mac;
  std::array<uint8_t, kBlockSize> counter{1};  // little-endian; the first block is 1, not 0
  std::array<uint8_t, kBatchBlocks * kBlockSize> counterBlocks{};
  std::array<uint8_t, kBatchBlocks * kBlockSize> keyStream{};
  size_t keyStreamPos = keyStream.size();  // keyStream is used up when this equals its size
};

TAESCryptoTransform::TAESCryptoTransform(int keyBits, std::string password)
    : TZACryptoTransform(std::move(password)), keyBits_(keyBits) {
  if (keyBits != 128 && keyBits != 192 && keyBits != 256) {
    throw std::invalid_argument("AES key length must be 128, 192 or 256 bits");
  }
}

TAESCryptoTransform::~TAESCryptoTransform() = default;

bool TAESCryptoTransform::SetHeader(std::span<const uint8_t> salt,
                                    std::span<const uint8_t> verifier) {
  if (salt.size() != SaltSize() || verifier.size() != kVerifierSize) {
    throw std::invalid_argument("AES salt or verifier of the wrong size");
  }
  // The header read again after a new password was given (which derived against this very
  // header already) needs no second derivation when that password was refused: the answer is
  // the same. A verified one derives again, so that the pass starts over.
  const bool again = haveHeader_ && derivedForPassword_ &&
                     std::equal(salt.begin(), salt.end(), salt_.begin(), salt_.end()) &&
                     std::equal(verifier.begin(), verifier.end(), storedVerifier_.begin());
  if (again && !verified_) return false;
  salt_.assign(salt.begin(), salt.end());
  std::copy(verifier.begin(), verifier.end(), storedVerifier_.begin());
  haveHeader_ = true;
  Derive();
  return verified_;
}

bool TAESCryptoTransform::ReadHeader(TStream& stream) {
  std::vector<uint8_t> bytes(SaltSize() + kVerifierSize);
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return SetHeader(std::span(bytes).first(SaltSize()), std::span(bytes).last(kVerifierSize));
}

void TAESCryptoTransform::SetPassword(std::string password) {
  TZACryptoTransform::SetPassword(std::move(password));
  derivedForPassword_ = false;
  if (haveHeader_) Derive();
}

void TAESCryptoTransform::Derive() {
  const size_t keyBytes = static_cast<size_t>(keyBits_) / 8;
  std::vector<uint8_t> material =
      Pbkdf2HmacSha1(password_, salt_, kIterations, 2 * keyBytes + kVerifierSize);
  verified_ = std::equal(storedVerifier_.begin(), storedVerifier_.end(),
                         material.begin() + static_cast<std::ptrdiff_t>(2 * keyBytes));
  derivedForPassword_ = true;
  if (!verified_) {
    // Nothing is decrypted with a refused password; the cipher and code are set up only for
    // one that passed.
    WipeMemory(material.data(), material.size());
    state_.reset();
    return;
  }
  // The keys are wiped however the set-up ends; the library objects keep their own copies.
  try {
    const std::span<const uint8_t> keys(material);
    state_ = std::make_unique<State>(keys.first(keyBytes), keys.subspan(keyBytes, keyBytes));
  } catch (...) {
    WipeMemory(material.data(), material.size());
    state_.reset();
    throw;
  }
  WipeMemory(material.data(), material.size());
}

void TAESCryptoTransform::RefillKeyStream() {
  State& s = *state_;
  for (size_t b = 0; b < kBatchBlocks; ++b) {
    std::copy(s.counter.begin(), s.counter.end(), s.counterBlocks.begin() + b * kBlockSize);
    for (uint8_t& byte : s.counter) {
      if (++byte != 0) break;
    }
  }
  s.cipher.EncryptBlocks(s.counterBlocks, s.keyStream);
  s.keyStreamPos = 0;
}

void TAESCryptoTransform::DecryptInPlace(uint8_t* data, size_t count) {
  if (!state_) throw std::logic_error("AES data decrypted before a verified password and salt");
  State& s = *state_;
  if (count == 0) return;
  s.mac.Update(std::span<const uint8_t>(data, count));
  while (count > 0) {
    if (s.keyStreamPos == s.keyStream.size()) RefillKeyStream();
    const size_t n = std::min(count, s.keyStream.size() - s.keyStreamPos);
    const uint8_t* key = s.keyStream.data() + s.keyStreamPos;
    for (size_t i = 0; i < n; ++i) data[i] ^= key[i];
    data += n;
    count -= n;
    s.keyStreamPos += n;
  }
}

std::array<uint8_t, TAESCryptoTransform::kAuthCodeSize> TAESCryptoTransform::AuthCode() const {
  if (!state_) throw std::logic_error("AES code asked for before a verified password and salt");
  const THmacSha1::TValue full = state_->mac.Value();
  std::array<uint8_t, kAuthCodeSize> code{};
  std::copy_n(full.begin(), kAuthCodeSize, code.begin());
  return code;
}

bool TAESCryptoTransform::CheckAuthCode(std::span<const uint8_t> storedCode) const {
  if (storedCode.size() != kAuthCodeSize) return false;
  const std::array<uint8_t, kAuthCodeSize> code = AuthCode();
  return EqualInConstantTime(code, storedCode);
}

bool TAESCryptoTransform::ReadAndCheckAuthCode(TStream& stream) const {
  std::array<uint8_t, kAuthCodeSize> stored{};
  stream.ReadBuffer(stored.data(), static_cast<int64_t>(stored.size()));
  return CheckAuthCode(stored);
}

}  // namespace lumen
