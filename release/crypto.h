// SHA-256 and ECDSA P-256 signature checks for signed releases; one backend file implements it
// (OpenSSL here, the system's CNG on Windows), chosen by the build.
//
// Contract:
// - No shared state: every object and call holds its own library context, so calls may run on
//   any thread at the same time.
// - Failures of the library itself (out of memory, a context that cannot be made) raise
//   EReleaseRefused; a signature that does not verify is a plain `false`, never an exception.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "release/release_error.h"

namespace lumen {

using TSha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256. Final may be called once; afterwards Update and Final raise.
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  // `bytes` may be null when `size` is 0.
  void Update(const void* bytes, size_t size);
  TSha256Digest Final();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

TSha256Digest Sha256(std::string_view bytes);

// 64 lower-case hex digits, first byte first.
std::string Sha256Hex(const TSha256Digest& digest);

// True only when `derSignature` is a valid ECDSA signature over SHA-256 of `message` by the key.
//
// The key is the PEM text of a P-256 (prime256v1) SubjectPublicKeyInfo, "-----BEGIN PUBLIC
// KEY-----" as `openssl pkey -pubout` writes it (leading and trailing white space around the one
// PEM block is allowed, nothing else). Anything else (another curve, another key type, a private
// key, a damaged or second block) raises EReleaseRefused: a key is never used on trust.
// The signature must be the canonical DER ECDSA-Sig-Value (SEQUENCE of INTEGER r, INTEGER s, each
// minimally encoded, nothing after it) with 0 < r, s < the group order; anything else is `false`.
bool VerifyP256Signature(std::string_view publicKeyPem, std::string_view message,
                         std::span<const uint8_t> derSignature);

}  // namespace lumen
