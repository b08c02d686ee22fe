// Key sets and signed releases for tests, made with the release module's own signer and writers:
// what a test serves is byte for byte what a publisher would.
#include "tests/support/signed_release.h"

#include <stdexcept>
#include <utility>

#include "digest/md5.h"
#include "release/crypto.h"
#include "release/utc_time.h"

namespace lumen::test {
namespace {

// Seconds in a day, added to UtcNow for expiry times.
constexpr int64_t kDay = 86400;

// Keeps the order of `keys`, so roots and release keys appear in the key set in the order the spec
// gives them.
std::vector<TReleaseKey> Publics(const std::vector<TTestKey>& keys) {
  std::vector<TReleaseKey> publics;
  for (const TTestKey& key : keys) publics.push_back(key.Public());
  return publics;
}

// Only 0 is replaced, by now plus 365 days, taken at call time; any other value is kept, even one
// in the past, so a test can publish an already expired key set.
TKeySetSpec WithDefaults(TKeySetSpec spec) {
  if (spec.expires == 0) spec.expires = UtcNow() + 365 * kDay;
  return spec;
}

}  // namespace

// A new P-256 pair on every call, so keys differ between runs; only the private PEM is passed on,
// and the signer derives the public half from it.
TTestKey MakeTestKey(std::string id) {
  return TestKeyFromPem(std::move(id), GenerateP256KeyPair().privateKeyPem);
}

TTestKey TestKeyFromPem(std::string id, const std::string& privateKeyPem) {
  return {std::move(id), std::make_shared<const TReleaseSigner>(privateKeyPem)};
}

// One signature per key, in order; a key listed twice signs twice.
std::vector<TMetaSignature> SignaturesOf(std::string_view body, const std::vector<TTestKey>& keys) {
  std::vector<TMetaSignature> signatures;
  for (const TTestKey& key : keys) signatures.push_back(key.SignatureOf(body));
  return signatures;
}

// The signatures cover exactly the body text that is returned. `signers` need not be the spec's
// roots, which lets Rotate sign with old and new roots together.
std::string KeySetText(const TKeySetSpec& spec, uint64_t version,
                       const std::vector<TTestKey>& signers) {
  TKeySet set;
  set.version = version;
  set.expires = spec.expires;
  set.rootThreshold = spec.rootThreshold;
  set.roots = Publics(spec.roots);
  set.releaseThreshold = spec.releaseThreshold;
  set.releaseKeys = Publics(spec.releaseKeys);
  const std::string body = KeySetBody(set);
  return SignedText(body, SignaturesOf(body, signers));
}

// Expiry 0 becomes a year from now through WithDefaults in the delegated constructor.
TTestPublisher::TTestPublisher()
    : TTestPublisher(TKeySetSpec{{MakeTestKey("root-1")}, 1, {MakeTestKey("release-1")}, 1, 0}) {}

// firstRoots_ and firstThreshold_ copy from current_, which is already built because it is
// declared before them.
TTestPublisher::TTestPublisher(TKeySetSpec first)
    : current_(WithDefaults(std::move(first))),
      firstRoots_(current_.roots),
      firstThreshold_(current_.rootThreshold) {
  // Key set 1 is signed by its own roots. From here on keySets_ is never empty, which
  // KeySetVersion's rbegin relies on.
  keySets_[1] = KeySetText(current_, 1, current_.roots);
}

TTestPublisher::~TTestPublisher() = default;

// Always key set 1, whatever has been rotated since, so an updater holding this anchor has to
// verify each later key set in turn.
TTrustAnchor TTestPublisher::Anchor() const {
  TTrustAnchor anchor;
  anchor.roots = Publics(firstRoots_);
  anchor.threshold = firstThreshold_;
  anchor.keySetVersion = 1;
  anchor.minSerial = 0;
  return anchor;
}

// Signers are the current roots plus any new root whose id is not among them. For example, current
// {root-1} and next {root-1, root-2} give signers {root-1, root-2}, with root-1 signing once.
// Matching is by id only.
void TTestPublisher::Rotate(TKeySetSpec next) {
  next = WithDefaults(std::move(next));
  std::vector<TTestKey> signers = current_.roots;
  for (const TTestKey& key : next.roots) {
    bool known = false;
    for (const TTestKey& signer : signers) known = known || signer.id == key.id;
    if (!known) signers.push_back(key);
  }
  // One past the newest published version: rotating from key set 1 publishes 2.
  const uint64_t version = KeySetVersion() + 1;
  keySets_[version] = KeySetText(next, version, signers);
  // Replaced only after the text is stored, so later Describe and Sign calls use the new set's
  // version and release keys.
  current_ = std::move(next);
}

// Throws std::out_of_range for a version never published, such as 0.
const std::string& TTestPublisher::KeySet(uint64_t version) const {
  const auto found = keySets_.find(version);
  if (found == keySets_.end()) throw std::out_of_range("no key set " + std::to_string(version));
  return found->second;
}

// Hashes the whole archive and the program separately, and takes the program's MD5 for update.md5.
// The key set is the newest published one.
TReleaseMeta TTestPublisher::Describe(const std::string& archive, const std::string& program,
                                      uint64_t serial) const {
  TReleaseMeta fields;
  fields.keySet = KeySetVersion();
  fields.serial = serial;
  fields.expires = UtcNow() + 7 * kDay;
  fields.archiveSize = archive.size();
  fields.archiveSha256 = Sha256(archive);
  fields.entrySize = program.size();
  fields.entrySha256 = Sha256(program);
  fields.entryMd5 = GetMD5(program);
  return fields;
}

// After a Rotate these are the release keys of the newest key set.
std::string TTestPublisher::Sign(const TReleaseMeta& fields) const {
  return SignWith(fields, current_.releaseKeys);
}

std::string TTestPublisher::SignWith(const TReleaseMeta& fields,
                                     const std::vector<TTestKey>& keys) const {
  const std::string body = ReleaseMetaBody(fields);
  return SignedText(body, SignaturesOf(body, keys));
}

TSignedRelease TTestPublisher::Release(const std::string& archive, const std::string& program,
                                       uint64_t serial) const {
  return Release(archive, Describe(archive, program, serial));
}

// The archive name and digest come from `fields`, not from `archive`: when a test has changed the
// fields, the name follows the changed hash even if the bytes do not match it.
TSignedRelease TTestPublisher::Release(const std::string& archive,
                                       const TReleaseMeta& fields) const {
  TSignedRelease release;
  release.archive = archive;
  release.fields = fields;
  release.archiveName = ReleaseArchiveName(fields.archiveSha256);
  release.digest = fields.entryMd5;
  release.meta = Sign(fields);
  return release;
}

}  // namespace lumen::test
