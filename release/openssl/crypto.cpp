// SHA-256 and P-256 signature verification with OpenSSL libcrypto: the backend of release/crypto.h
// on every platform but Windows. Also the OpenSSL helpers the signer shares (support.h).
#include "release/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "release/der_signature.h"
#include "release/openssl/support.h"
#include "release/p256_public_key.h"

namespace lumen {

namespace openssl {

TBio MemoryBio(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    throw EReleaseRefused("a key text is too large");
  }
  TBio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    throw EReleaseRefused("out of memory reading a key");
  }
  return bio;
}

TMdCtx NewMdCtx() {
  TMdCtx context(EVP_MD_CTX_new());
  if (!context) {
    throw EReleaseRefused("out of memory for a SHA-256 context");
  }
  return context;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

void RequireP256Key(EVP_PKEY* key, std::string_view what) {
  if (!EVP_PKEY_is_a(key, "EC")) {
    throw EReleaseRefused(std::string(what) + " is not an EC key (P-256 is required)");
  }
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1 ||
      std::string_view(group, length) != "prime256v1") {
    ClearErrors();
    throw EReleaseRefused(std::string(what) + " is on another curve than P-256 (prime256v1)");
  }
}

void ClearErrors() noexcept {
  ERR_clear_error();
}

}  // namespace openssl

struct TSha256::TState {
  openssl::TMdCtx context = openssl::NewMdCtx();
  bool finished = false;
};

TSha256::TSha256() : state_(std::make_unique<TState>()) {
  if (EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    openssl::ClearErrors();
    throw EReleaseRefused("SHA-256 is not available");
  }
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* bytes, size_t size) {
  if (state_->finished) {
    throw EReleaseRefused("SHA-256 updated after its final value");
  }
  if (size != 0 && EVP_DigestUpdate(state_->context.get(), bytes, size) != 1) {
    openssl::ClearErrors();
    throw EReleaseRefused("SHA-256 failed");
  }
}

TSha256Digest TSha256::Final() {
  if (state_->finished) {
    throw EReleaseRefused("SHA-256 finished twice");
  }
  state_->finished = true;
  TSha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    openssl::ClearErrors();
    throw EReleaseRefused("SHA-256 failed");
  }
  return digest;
}

bool VerifyP256Signature(std::string_view publicKeyPem, std::string_view message,
                         std::span<const uint8_t> derSignature) {
  // Our own reading decides what is a key, the same on every backend; OpenSSL then reads the
  // block that passed it.
  ReadP256PublicKey(publicKeyPem, "the release key");
  openssl::TBio bio =
      openssl::MemoryBio(RequireSinglePemBlock(publicKeyPem, "PUBLIC KEY", "the release key"));
  openssl::TPkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    openssl::ClearErrors();
    throw EReleaseRefused("the release key is not a readable public key");
  }
  openssl::RequireP256Key(key.get(), "the release key");
  // OpenSSL also refuses most of these, but the rules are ours and the same on every backend.
  if (!ParseP256DerSignature(derSignature)) {
    return false;
  }
  openssl::TMdCtx context = openssl::NewMdCtx();
  const bool valid =
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), derSignature.data(), derSignature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  openssl::ClearErrors();
  return valid;
}

}  // namespace lumen
