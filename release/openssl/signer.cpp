// Signing with a P-256 private key and making key pairs, with OpenSSL libcrypto; see signer.h.
#include "release/signer.h"

#include <openssl/ec.h>
#include <openssl/pem.h>

#include "release/openssl/support.h"
#include "release/p256_public_key.h"

namespace lumen {
namespace {

// Refuses to prompt: an encrypted key would otherwise ask for a pass phrase on the terminal.
int NoPassphrase(char*, int, int, void*) {
  return -1;
}

std::string PemOf(EVP_PKEY* key, bool privatePart) {
  openssl::TBio out(BIO_new(BIO_s_mem()));
  const int written = !out          ? 0
                      : privatePart ? PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0,
                                                               nullptr, nullptr)
                                    : PEM_write_bio_PUBKEY(out.get(), key);
  if (written != 1) {
    openssl::ClearErrors();
    throw EReleaseRefused("a key could not be written as PEM");
  }
  return openssl::BioText(out.get());
}

}  // namespace

struct TReleaseSigner::TKey {
  openssl::TPkey key;
};

TReleaseSigner::TReleaseSigner(std::string_view privateKeyPem) : key_(std::make_unique<TKey>()) {
  const bool pkcs8 = privateKeyPem.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos;
  openssl::TBio bio = openssl::MemoryBio(RequireSinglePemBlock(
      privateKeyPem, pkcs8 ? "PRIVATE KEY" : "EC PRIVATE KEY", "the signing key"));
  key_->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key_->key) {
    openssl::ClearErrors();
    throw EReleaseRefused("the signing key is not a readable unencrypted private key");
  }
  openssl::RequireP256Key(key_->key.get(), "the signing key");
}

TReleaseSigner::~TReleaseSigner() = default;

std::vector<uint8_t> TReleaseSigner::Sign(std::string_view message) const {
  openssl::TMdCtx context = openssl::NewMdCtx();
  size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes, message.size()) != 1) {
    openssl::ClearErrors();
    throw EReleaseRefused("signing failed");
  }
  std::vector<uint8_t> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, bytes, message.size()) != 1) {
    openssl::ClearErrors();
    throw EReleaseRefused("signing failed");
  }
  signature.resize(length);
  return signature;
}

std::string TReleaseSigner::PublicKeyPem() const {
  return PemOf(key_->key.get(), false);
}

TKeyPairPem GenerateP256KeyPair() {
  openssl::TPkey key(EVP_EC_gen("P-256"));
  if (!key) {
    openssl::ClearErrors();
    throw EReleaseRefused("a P-256 key pair could not be made");
  }
  return {PemOf(key.get(), true), PemOf(key.get(), false)};
}

}  // namespace lumen
