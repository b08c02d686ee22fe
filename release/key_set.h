// The key set: which root keys hold the authority to change the keys, and which release keys sign
// releases, each with the number of them that must agree. Published as `keyset.<version>` beside
// the release; every version after the first is signed by enough of the previous version's roots
// and of its own, so that an updater can walk from the set it trusts to the newest one.
//
// The file is LF-ended ASCII lines, at most kMaxKeySetBytes, in this order:
//   lumen-courier-keyset 1
//   version <decimal>              >= 1
//   expires <UTC time>             see utc_time.h
//   root-threshold <decimal>       1 to the number of roots
//   root <key-id> <base64 SPKI>    1 to kMaxKeysPerRole lines
//   release-threshold <decimal>    1 to the number of release keys
//   release <key-id> <base64 SPKI> 1 to kMaxKeysPerRole lines
//   signature <key-id> <base64>    1 to kMaxSignatures lines
// Key ids are unique within the file, and so are the keys (their DER bytes), so that one key can
// never count twice towards a threshold. A key is the DER SubjectPublicKeyInfo of a P-256 key in
// canonical base64. Each signature is the DER ECDSA P-256/SHA-256 signature of the body (every line
// before the first signature line, exactly as stored) by the key of that id; signature ids are
// unique, and an id no key set in play knows counts for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "release/statement.h"

namespace lumen {

inline constexpr size_t kMaxKeySetBytes = 16384;
inline constexpr size_t kMaxKeysPerRole = 16;
inline constexpr size_t kMaxSignatures = 32;

struct TKeySet {
  uint64_t version = 0;
  int64_t expires = 0;  // seconds since the epoch
  uint32_t rootThreshold = 0;
  std::vector<TReleaseKey> roots;  // PEM public keys
  uint32_t releaseThreshold = 0;
  std::vector<TReleaseKey> releaseKeys;
};

// One signature line: the signing key's id and the DER signature.
struct TMetaSignature {
  std::string keyId;
  std::vector<uint8_t> der;
};

struct TSignedKeySet {
  TKeySet keySet;
  std::string body;  // the signed lines, as they stand
  std::vector<TMetaSignature> signatures;
};

// The lines before the signatures. Keys are given as PEM and written as base64 DER.
std::string KeySetBody(const TKeySet& keySet);
// `body` followed by one signature line per signature, in the order given.
std::string SignedText(std::string_view body, const std::vector<TMetaSignature>& signatures);

// Reads a key set by every rule above; signatures are decoded, not verified.
TSignedKeySet ParseKeySet(std::string_view text);

// How many distinct keys of `keys` made a valid signature of `body` among `signatures`.
size_t CountValidSignatures(std::string_view body, const std::vector<TMetaSignature>& signatures,
                            const std::vector<TReleaseKey>& keys);

// Verifies `text` as the key set that follows one whose roots are `previousRoots` with
// `previousThreshold` (for the first version, the root keys built into the updater): at least that
// many of those roots and at least its own root threshold of its own roots signed it, and its
// version is `expectedVersion`. Returns the key set only when all of this holds; the expiry is the
// caller's to judge.
TSignedKeySet VerifyKeySetStep(std::string_view text, const std::vector<TReleaseKey>& previousRoots,
                               uint32_t previousThreshold, uint64_t expectedVersion);

// A public key's base64 DER form and its PEM form, each the other's exact inverse; anything but one
// PEM public key block raises EReleaseRefused.
std::string PublicKeyBase64(std::string_view publicKeyPem);
std::string PublicKeyPem(std::string_view base64Der);

}  // namespace lumen
