// P-256 private keys read and written by our own strict rules, for signers whose library takes
// keys only as raw numbers (CNG): the PEM forms `openssl genpkey` and `openssl ec` write, and
// the public key's SubjectPublicKeyInfo PEM as `openssl pkey -pubout` writes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "release/p256_public_key.h"
#include "release/release_error.h"

namespace lumen {

// The secret scalar d (32-byte big-endian, 0 < d < the group order) with its public point. The
// scalar is wiped from memory when the key goes.
struct TP256PrivateKey {
  std::array<uint8_t, 32> d{};
  TP256PublicKey publicKey;

  ~TP256PrivateKey();
};

// The key of `pem`: one PKCS#8 "PRIVATE KEY" block (version 0, id-ecPublicKey on prime256v1,
// nothing after the key) or one traditional "EC PRIVATE KEY" block, white space around it
// allowed. The ECPrivateKey inside must be version 1 with a 32-byte scalar in range, curve
// parameters (when present) naming prime256v1, and its public key as an uncompressed point on
// the curve. Whether that point belongs to the scalar is not checked here: that takes the curve
// arithmetic the signer's library has. Encrypted keys, other key types and curves, explicit
// curve parameters and damaged encodings raise EReleaseRefused naming `what`.
TP256PrivateKey ReadP256PrivateKey(std::string_view pem, std::string_view what);

// "-----BEGIN PRIVATE KEY-----" PKCS#8 with the public key included, byte for byte as OpenSSL
// writes a P-256 key, so that both readers take it.
std::string P256PrivateKeyPem(const TP256PrivateKey& key);

// "-----BEGIN PUBLIC KEY-----" SubjectPublicKeyInfo, as `openssl pkey -pubout` writes it.
std::string P256PublicKeyPem(const TP256PublicKey& key);

}  // namespace lumen
