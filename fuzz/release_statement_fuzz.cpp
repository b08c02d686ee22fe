// Fuzz target for the signed release files: any bytes through VerifyStatement with a fixed list of
// keys are refused or verified, never anything else; and a verified statement must be exactly what
// the writer makes of its fields, signed by the named key as OpenSSL itself judges the signature.
// The same bytes are read as a key set, as release metadata, as a trusted state and as a trust
// anchor: whatever any of those readers accepts must be exactly what its writer makes of what it
// read.
// Seeds signed by these keys are kept in tests/data/fuzz-regressions/release_statement_fuzz/.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "release/key_set.h"
#include "release/release_meta.h"
#include "release/statement.h"
#include "release/trust_anchor.h"
#include "release/trust_state.h"

namespace {

using namespace lumen;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "release statement: %s\n", what);
    std::abort();
  }
}

const std::vector<TReleaseKey>& Keys() {
  static const std::vector<TReleaseKey> keys = {
      {"fuzz-a",
       "-----BEGIN PUBLIC KEY-----\n"
       "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEhar/R7CmtLHEYuOXBn2a4vVU/NgQ\n"
       "h+Xv1bnxB6jr6SV1xV73UdAQ7/1XwbwPsTVDtk0rCL+rR0D9sq7Byxj1Jw==\n"
       "-----END PUBLIC KEY-----\n"},
      {"fuzz-b",
       "-----BEGIN PUBLIC KEY-----\n"
       "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEq2jL14qXK38NwKARWhs7GPd2FvVU\n"
       "iPhQK9TK/LfEzyIFj5Lt5NC1B3C4ihmzofDYMXG+/S/Hkk3UugeZNMAl7g==\n"
       "-----END PUBLIC KEY-----\n"},
      // A listed key that is no key: naming it must be refused, not crash.
      {"broken", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
  };
  return keys;
}

// OpenSSL's own verdict, without any of the module's code.
bool OpensslVerifies(const std::string& pem, std::string_view message,
                     const std::vector<uint8_t>& der) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool valid =
      key && context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(context, der.data(), der.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return valid;
}

void ReadAsTheOtherFormats(std::string_view text) {
  try {
    const TSignedKeySet set = ParseKeySet(text);
    Check(text.size() <= kMaxKeySetBytes, "a key set over the size limit was accepted");
    Check(KeySetBody(set.keySet) == set.body, "a key set's fields do not re-serialize to its body");
    Check(SignedText(set.body, set.signatures) == text,
          "an accepted key set is not what is written");
  } catch (const EReleaseRefused&) {
  }
  try {
    const TSignedReleaseMeta meta = ParseReleaseMeta(text);
    Check(text.size() <= kMaxReleaseMetaBytes, "metadata over the size limit was accepted");
    Check(ReleaseMetaBody(meta.fields) == meta.body, "metadata fields do not re-serialize");
    Check(SignedText(meta.body, meta.signatures) == text,
          "accepted metadata is not what is written");
  } catch (const EReleaseRefused&) {
  }
  try {
    const TTrustState state = ParseTrustState(text);
    Check(TrustStateText(state) == text, "an accepted trusted state is not what is written");
  } catch (const EReleaseRefused&) {
  }
  try {
    const TTrustAnchor anchor = ParseTrustAnchorText(text);
    Check(TrustAnchorText(anchor) == text, "an accepted trust anchor is not what is written");
  } catch (const EReleaseRefused&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadAsTheOtherFormats(text);
  TReleaseStatement fields;
  try {
    fields = VerifyStatement(text, Keys());
  } catch (const EReleaseRefused&) {
    return 0;
  }
  Check(size <= kMaxStatementBytes, "a statement over the size limit was accepted");
  const std::string body = StatementBody(fields);
  Check(text.substr(0, body.size()) == body, "the fields do not re-serialize to the signed lines");
  const TSignedStatement parsed = ParseStatement(text);
  Check(parsed.body == body, "the signed body is not the first eight lines");
  Check(StatementText(fields, parsed.signature) == text,
        "an accepted statement is not exactly what the writer makes of it");
  const TReleaseKey* key = nullptr;
  for (const TReleaseKey& candidate : Keys()) {
    if (candidate.id == fields.keyId) {
      key = &candidate;
      break;
    }
  }
  Check(key != nullptr, "accepted with a key id that is not in the list");
  Check(OpensslVerifies(key->publicKeyPem, body, parsed.signature),
        "accepted a signature that OpenSSL does not verify");
  Check(VerifyP256Signature(key->publicKeyPem, body, parsed.signature),
        "a second verification disagrees with the first");
  return 0;
}
