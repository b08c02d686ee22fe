// Writing, strict reading and chain verification of key sets; see key_set.h.
#include "release/key_set.h"

#include <optional>

#include "release/meta_lines.h"
#include "release/p256_key_der.h"
#include "release/p256_public_key.h"
#include "release/text_fields.h"
#include "release/utc_time.h"

namespace lumen {
namespace {

using meta::AppendKeys;
using meta::ReadKeys;
using meta::Threshold;

constexpr std::string_view kFormatName = "lumen-courier-keyset";
constexpr std::string_view kFormatVersion = "1";

}  // namespace

std::string KeySetBody(const TKeySet& keySet) {
  std::string body;
  body.append(kFormatName).append(" ").append(kFormatVersion).append("\n");
  body.append("version ").append(std::to_string(keySet.version)).append("\n");
  body.append("expires ").append(FormatUtcTime(keySet.expires)).append("\n");
  body.append("root-threshold ").append(std::to_string(keySet.rootThreshold)).append("\n");
  AppendKeys(body, "root", keySet.roots);
  body.append("release-threshold ").append(std::to_string(keySet.releaseThreshold)).append("\n");
  AppendKeys(body, "release", keySet.releaseKeys);
  return body;
}

std::string SignedText(std::string_view body, const std::vector<TMetaSignature>& signatures) {
  std::string text(body);
  for (const TMetaSignature& signature : signatures) {
    text.append("signature ").append(signature.keyId).append(" ");
    text.append(Base64(signature.der)).append("\n");
  }
  return text;
}

TSignedKeySet ParseKeySet(std::string_view text) {
  meta::TLineReader lines(text, "key set", kMaxKeySetBytes);
  lines.Header(kFormatName, kFormatVersion);
  TSignedKeySet signedSet;
  TKeySet& set = signedSet.keySet;
  set.version = lines.Decimal("version", 1);
  set.expires = lines.Time("expires");
  std::vector<std::string> ids;
  std::vector<TP256PublicKey> points;
  set.rootThreshold = Threshold(lines, "root-threshold");
  set.roots = ReadKeys(lines, "root", ids, points);
  if (set.rootThreshold > set.roots.size()) {
    lines.Refuse("the root-threshold " + std::to_string(set.rootThreshold) + " is above the " +
                 std::to_string(set.roots.size()) + " root keys");
  }
  set.releaseThreshold = Threshold(lines, "release-threshold");
  set.releaseKeys = ReadKeys(lines, "release", ids, points);
  if (set.releaseThreshold > set.releaseKeys.size()) {
    lines.Refuse("the release-threshold " + std::to_string(set.releaseThreshold) +
                 " is above the " + std::to_string(set.releaseKeys.size()) + " release keys");
  }
  signedSet.body = std::string(lines.Consumed());
  signedSet.signatures = lines.Signatures();
  return signedSet;
}

size_t CountValidSignatures(std::string_view body, const std::vector<TMetaSignature>& signatures,
                            const std::vector<TReleaseKey>& keys) {
  // Signature ids are unique and so are the keys' ids, so each key is counted at most once.
  size_t valid = 0;
  for (const TReleaseKey& key : keys) {
    for (const TMetaSignature& signature : signatures) {
      if (signature.keyId == key.id && VerifyP256Signature(key.publicKeyPem, body, signature.der)) {
        ++valid;
        break;
      }
    }
  }
  return valid;
}

TSignedKeySet VerifyKeySetStep(std::string_view text, const std::vector<TReleaseKey>& previousRoots,
                               uint32_t previousThreshold, uint64_t expectedVersion) {
  TSignedKeySet signedSet = ParseKeySet(text);
  const TKeySet& set = signedSet.keySet;
  if (set.version != expectedVersion) {
    throw EReleaseRefused("the key set published as version " + std::to_string(expectedVersion) +
                          " says it is version " + std::to_string(set.version));
  }
  const size_t byPrevious =
      CountValidSignatures(signedSet.body, signedSet.signatures, previousRoots);
  if (byPrevious < previousThreshold) {
    throw EReleaseRefused("key set " + std::to_string(set.version) + " carries " +
                          std::to_string(byPrevious) +
                          " valid signatures of the root keys before "
                          "it, " +
                          std::to_string(previousThreshold) + " are needed");
  }
  const size_t byOwn = CountValidSignatures(signedSet.body, signedSet.signatures, set.roots);
  if (byOwn < set.rootThreshold) {
    throw EReleaseRefused("key set " + std::to_string(set.version) + " carries " +
                          std::to_string(byOwn) + " valid signatures of its own root keys, " +
                          std::to_string(set.rootThreshold) + " are needed");
  }
  return signedSet;
}

std::string PublicKeyBase64(std::string_view publicKeyPem) {
  ReadP256PublicKey(publicKeyPem, "the public key");
  const std::optional<std::vector<uint8_t>> der =
      p256der::PemBlockDer(RequireSinglePemBlock(publicKeyPem, "PUBLIC KEY", "the public key"));
  if (!der) throw EReleaseRefused("the public key is not base64 inside its PEM block");
  return Base64(*der);
}

std::string PublicKeyPem(std::string_view base64Der) {
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (size_t at = 0; at < base64Der.size(); at += 64) {
    pem.append(base64Der.substr(at, 64)).append("\n");
  }
  return pem + "-----END PUBLIC KEY-----\n";
}

}  // namespace lumen
