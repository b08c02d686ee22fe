// Verification cases built around one good key, message and signature: every alteration of the
// signature, the message or the key that must be refused. Shared by the tests with fixed keys
// (every platform) and those with keys the openssl program makes for each run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumen::test {

using Bytes = std::vector<uint8_t>;

// `der` by `publicPem` over `message` verifies, also re-encoded and as (r, n - s); flipped bits in
// r, s or the message fail; r or s of 0, n or above and every non-canonical DER encoding fail and
// are refused by the shared DER reader as well.
void ExpectSignatureAlterationsRefused(const std::string& publicPem, const std::string& message,
                                       const Bytes& der);

// The key's SubjectPublicKeyInfo altered: a point off the curve, a compressed or hybrid point,
// coordinates at or above the field prime, another curve's identifier, a damaged encoding all raise
// EReleaseRefused; the negated point is a valid key that does not verify the signature.
void ExpectKeyAlterationsRefused(const std::string& publicPem, const std::string& message,
                                 const Bytes& der);

// Public keys that are not one P-256 public key, as their PEM texts.
struct TOtherKeys {
  std::string p256Other;  // a valid P-256 key that did not sign
  std::string secp384r1;
  std::string secp256k1;
  std::string rsa;
  std::string p256Private;  // the private half of the signing key
};

// Another P-256 key gives false; every other text raises EReleaseRefused, as do texts around or
// after the good key's block and damaged blocks.
void ExpectOtherKeysRefused(const std::string& publicPem, const TOtherKeys& others,
                            const std::string& message, const Bytes& der);

}  // namespace lumen::test
