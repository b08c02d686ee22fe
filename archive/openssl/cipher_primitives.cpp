// AES blocks, HMAC-SHA1 and PBKDF2 with OpenSSL libcrypto: the backend of cipher_primitives.h on
// every platform but Windows.
// The low-level SHA-1 interface is deprecated in OpenSSL 3 but kept: its context is a plain struct
// that copies without allocating, which PBKDF2's thousand rounds per block need (see TSha1Hmac).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "archive/cipher_primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/exceptions.h"
#include "platform/owned_ptr.h"

namespace lumen {

namespace {

using TCipherCtx = TOwnedPtr<EVP_CIPHER_CTX, &EVP_CIPHER_CTX_free>;
using TMac = TOwnedPtr<EVP_MAC, &EVP_MAC_free>;
using TMacCtx = TOwnedPtr<EVP_MAC_CTX, &EVP_MAC_CTX_free>;

[[noreturn]] void Fail(const char* what) {
  throw Exception(std::string("AES decryption: ") + what + " failed");
}

const EVP_CIPHER* EcbCipher(size_t keyBytes) {
  switch (keyBytes) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
  }
}

// HMAC pads its key with zero bytes to the hash's block size, so the empty key and a single zero
// byte give the same code; OpenSSL reads a key of no bytes as "keep the previous key".
const uint8_t kZeroByte = 0;

constexpr size_t kSha1Size = 20;

using TSha1Words = std::array<uint32_t, 5>;

// The helpers of a round are forced inline: the round's buffers are then locals of known size
// accessed at fixed offsets, which instrumented builds need not check byte by byte.
[[gnu::always_inline]] inline void PutWordsBigEndian(const TSha1Words& words, uint8_t* out) {
  for (size_t i = 0; i < words.size(); ++i) {
    out[4 * i] = static_cast<uint8_t>(words[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(words[i]);
  }
}

[[gnu::always_inline]] inline TSha1Words StateOf(const SHA_CTX& ctx) {
  return {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
}

[[gnu::always_inline]] inline void SetState(SHA_CTX& ctx, const TSha1Words& words) {
  ctx.h0 = words[0];
  ctx.h1 = words[1];
  ctx.h2 = words[2];
  ctx.h3 = words[3];
  ctx.h4 = words[4];
}

// HMAC-SHA1 with the key's inner and outer pads hashed once. A PBKDF2 round hashes a 20-byte
// code after one of those pads: 84 bytes, so exactly one more compression each, of a block whose
// padding never changes. OpenSSL's own PBKDF2 instead copies a whole HMAC context per round,
// allocating several times each time; at a thousand rounds per key block that made key
// derivation the costliest step of reading an AES entry.
class TSha1Hmac {
 public:
  explicit TSha1Hmac(const std::string& key) {
    std::array<uint8_t, SHA_CBLOCK> block{};
    if (key.size() > block.size()) {
      SHA1(reinterpret_cast<const uint8_t*>(key.data()), key.size(), block.data());
    } else {
      std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<uint8_t, SHA_CBLOCK> pad{};
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x36;
    SHA1_Init(&inner_);
    SHA1_Update(&inner_, pad.data(), pad.size());
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x5C;
    SHA1_Init(&outer_);
    SHA1_Update(&outer_, pad.data(), pad.size());
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
  }
  ~TSha1Hmac() {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
  }
  TSha1Hmac(const TSha1Hmac&) = delete;
  TSha1Hmac& operator=(const TSha1Hmac&) = delete;

  // The code of the concatenation of the parts.
  TSha1Words Mac(std::span<const uint8_t> first, std::span<const uint8_t> second) const {
    SHA_CTX ctx = inner_;
    SHA1_Update(&ctx, first.data(), first.size());
    SHA1_Update(&ctx, second.data(), second.size());
    std::array<uint8_t, kSha1Size> innerHash{};
    SHA1_Final(innerHash.data(), &ctx);
    ctx = outer_;
    SHA1_Update(&ctx, innerHash.data(), innerHash.size());
    SHA1_Final(innerHash.data(), &ctx);
    TSha1Words words{};
    for (size_t i = 0; i < words.size(); ++i) {
      words[i] = static_cast<uint32_t>(innerHash[4 * i]) << 24 |
                 static_cast<uint32_t>(innerHash[4 * i + 1]) << 16 |
                 static_cast<uint32_t>(innerHash[4 * i + 2]) << 8 | innerHash[4 * i + 3];
    }
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return words;
  }

  TSha1Words InnerState() const { return StateOf(inner_); }
  TSha1Words OuterState() const { return StateOf(outer_); }

 private:
  SHA_CTX inner_{};
  SHA_CTX outer_{};
};

}  // namespace

struct TAesBlockCipher::TImpl {
  TCipherCtx context;
};

TAesBlockCipher::TAesBlockCipher(std::span<const uint8_t> key) : impl_(std::make_unique<TImpl>()) {
  const EVP_CIPHER* cipher = EcbCipher(key.size());
  impl_->context.reset(EVP_CIPHER_CTX_new());
  if (!impl_->context) Fail("cipher context");
  if (EVP_EncryptInit_ex(impl_->context.get(), cipher, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(impl_->context.get(), 0) != 1) {
    Fail("cipher set-up");
  }
}

TAesBlockCipher::~TAesBlockCipher() = default;

void TAesBlockCipher::EncryptBlocks(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() % kBlockSize != 0 || out.size() != in.size() || in.size() > INT_MAX) {
    throw std::invalid_argument("AES blocks of the wrong size");
  }
  int produced = 0;
  if (EVP_EncryptUpdate(impl_->context.get(), out.data(), &produced, in.data(),
                        static_cast<int>(in.size())) != 1 ||
      produced != static_cast<int>(in.size())) {
    Fail("AES block encryption");
  }
}

struct THmacSha1::TImpl {
  TMac mac;
  TMacCtx context;
};

THmacSha1::THmacSha1(std::span<const uint8_t> key) : impl_(std::make_unique<TImpl>()) {
  if (key.empty()) key = std::span(&kZeroByte, 1);
  impl_->mac.reset(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  if (impl_->mac) impl_->context.reset(EVP_MAC_CTX_new(impl_->mac.get()));
  if (!impl_->context) Fail("HMAC context");
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(impl_->context.get(), key.data(), key.size(), params) != 1) {
    Fail("HMAC set-up");
  }
}

THmacSha1::~THmacSha1() = default;

void THmacSha1::Update(std::span<const uint8_t> data) {
  if (!data.empty() && EVP_MAC_update(impl_->context.get(), data.data(), data.size()) != 1) {
    Fail("HMAC update");
  }
}

THmacSha1::TValue THmacSha1::Value() const {
  // Finishing a copy leaves the running code untouched for further data.
  TMacCtx copy(EVP_MAC_CTX_dup(impl_->context.get()));
  if (!copy) Fail("HMAC copy");
  TValue value{};
  size_t length = 0;
  if (EVP_MAC_final(copy.get(), value.data(), &length, value.size()) != 1 ||
      length != value.size()) {
    Fail("HMAC final");
  }
  return value;
}

std::vector<uint8_t> Pbkdf2HmacSha1(const std::string& password, std::span<const uint8_t> salt,
                                    int iterations, size_t length) {
  if (password.size() > INT32_MAX || salt.size() > INT32_MAX || length > INT32_MAX ||
      iterations < 1) {
    throw std::invalid_argument("PBKDF2 input out of range");
  }
  std::vector<uint8_t> out(length);
  const TSha1Hmac hmac(password);
  const TSha1Words inner = hmac.InnerState();
  const TSha1Words outer = hmac.OuterState();
  // A round's message block: the 20-byte code, then SHA-1's padding of an 84-byte message (the
  // marker bit, zeros, the length in bits), which stays as it is.
  uint8_t round[SHA_CBLOCK] = {};
  constexpr uint32_t kRoundBits = (SHA_CBLOCK + kSha1Size) * 8;
  round[kSha1Size] = 0x80;
  round[SHA_CBLOCK - 2] = static_cast<uint8_t>(kRoundBits >> 8);
  round[SHA_CBLOCK - 1] = static_cast<uint8_t>(kRoundBits);
  SHA_CTX ctx{};
  for (uint32_t block = 1; (block - 1) * kSha1Size < length; ++block) {
    const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    TSha1Words u = hmac.Mac(salt, index);
    TSha1Words sum = u;
    for (int i = 1; i < iterations; ++i) {
      PutWordsBigEndian(u, round);
      SetState(ctx, inner);
      SHA1_Transform(&ctx, round);
      PutWordsBigEndian(StateOf(ctx), round);
      SetState(ctx, outer);
      SHA1_Transform(&ctx, round);
      u = StateOf(ctx);
      for (size_t k = 0; k < sum.size(); ++k) sum[k] ^= u[k];
    }
    PutWordsBigEndian(sum, round);
    const size_t at = (block - 1) * kSha1Size;
    std::copy_n(round, std::min(kSha1Size, length - at), out.begin() + static_cast<ptrdiff_t>(at));
    OPENSSL_cleanse(u.data(), sizeof u);
    OPENSSL_cleanse(sum.data(), sizeof sum);
  }
  OPENSSL_cleanse(round, sizeof round);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

}  // namespace lumen
