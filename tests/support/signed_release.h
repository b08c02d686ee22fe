// A publisher for tests: root and release keys made for the run, the key sets they sign and signed
// release metadata for archives, written as the publishing tool writes them, for tests to serve
// whole or spoiled.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "release/release_meta.h"
#include "release/signer.h"
#include "release/trust.h"

namespace lumen::test {

// A key pair under an id.
struct TTestKey {
  std::string id;
  std::shared_ptr<const TReleaseSigner> signer;

  TReleaseKey Public() const { return {id, signer->PublicKeyPem()}; }
  TMetaSignature SignatureOf(std::string_view body) const { return {id, signer->Sign(body)}; }
};

TTestKey MakeTestKey(std::string id);
TTestKey TestKeyFromPem(std::string id, const std::string& privateKeyPem);

// Everything an update server publishes for one signed release.
struct TSignedRelease {
  std::string archive;      // under ReleaseArchiveName(fields.archiveSha256)
  std::string archiveName;  // that name
  std::string digest;       // update.md5: the program's MD5
  std::string meta;         // Lumen_Courier.release
  TReleaseMeta fields;
};

struct TKeySetSpec {
  std::vector<TTestKey> roots;
  uint32_t rootThreshold = 1;
  std::vector<TTestKey> releaseKeys;
  uint32_t releaseThreshold = 1;
  int64_t expires = 0;  // 0: a year from now
};

class TTestPublisher {
 public:
  // One root key and one release key, thresholds 1, key set 1.
  TTestPublisher();
  // Key set 1 as given, signed by all of its roots.
  explicit TTestPublisher(TKeySetSpec first);
  ~TTestPublisher();

  // What an updater built for this publisher trusts: key set 1's roots and threshold.
  TTrustAnchor Anchor() const;

  // Publishes the next key set, signed by all roots of the current one and all of its own.
  void Rotate(TKeySetSpec next);
  // Key set `version` as published.
  const std::string& KeySet(uint64_t version) const;
  uint64_t KeySetVersion() const noexcept { return keySets_.rbegin()->first; }
  const TKeySetSpec& Current() const noexcept { return current_; }

  // The fields that describe `archive`, whose program is `program`, as release `serial` under the
  // current key set, expiring a week from now.
  TReleaseMeta Describe(const std::string& archive, const std::string& program,
                        uint64_t serial) const;
  // The metadata for `fields` exactly as given, signed by all current release keys, or by `keys`.
  std::string Sign(const TReleaseMeta& fields) const;
  std::string SignWith(const TReleaseMeta& fields, const std::vector<TTestKey>& keys) const;
  TSignedRelease Release(const std::string& archive, const std::string& program,
                         uint64_t serial) const;
  // The same files for other fields (a release already described, then changed).
  TSignedRelease Release(const std::string& archive, const TReleaseMeta& fields) const;

 private:
  TKeySetSpec current_;
  std::vector<TTestKey> firstRoots_;
  uint32_t firstThreshold_ = 1;
  std::map<uint64_t, std::string> keySets_;
};

// Signs `body` with each key.
std::vector<TMetaSignature> SignaturesOf(std::string_view body, const std::vector<TTestKey>& keys);

// The key set text for `spec` as version `version`, signed by `signers`.
std::string KeySetText(const TKeySetSpec& spec, uint64_t version,
                       const std::vector<TTestKey>& signers);

}  // namespace lumen::test
