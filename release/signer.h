// Signing of release statements with a P-256 private key: for the publisher tool, tests and the
// demo only; the updater itself never signs and never links this part's keys.
//
// Contract: keys are PEM texts. A private key must be an EC key on P-256 (prime256v1), as
// `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256` writes it (PKCS#8
// "-----BEGIN PRIVATE KEY-----"; the traditional "-----BEGIN EC PRIVATE KEY-----" is also read);
// encrypted keys, other types and other curves raise EReleaseRefused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "release/release_error.h"

namespace lumen {

class TReleaseSigner {
 public:
  explicit TReleaseSigner(std::string_view privateKeyPem);
  ~TReleaseSigner();
  TReleaseSigner(const TReleaseSigner&) = delete;
  TReleaseSigner& operator=(const TReleaseSigner&) = delete;

  // DER ECDSA-Sig-Value over SHA-256 of `message` (a fresh random nonce each time).
  std::vector<uint8_t> Sign(std::string_view message) const;
  // The public half as "-----BEGIN PUBLIC KEY-----" PEM (SPKI), as `openssl pkey -pubout` writes.
  std::string PublicKeyPem() const;

 private:
  struct TKey;
  std::unique_ptr<TKey> key_;
};

struct TKeyPairPem {
  std::string privateKeyPem;  // PKCS#8
  std::string publicKeyPem;   // SPKI
};

// A fresh P-256 key pair.
TKeyPairPem GenerateP256KeyPair();

}  // namespace lumen
