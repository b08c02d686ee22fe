// The walk from what the updater trusts to the offered release; see trust.h.
#include "release/trust.h"

#include <algorithm>

#include "release/utc_time.h"

namespace lumen {
namespace {

std::string Version(uint64_t keySet, uint64_t serial) {
  return "serial " + std::to_string(serial) + " under key set " + std::to_string(keySet);
}

void RequireNotExpired(int64_t expires, int64_t now, const std::string& what) {
  if (now > expires && now - expires > kClockSkewSeconds) {
    throw EReleaseRefused(what + " expired at " + FormatUtcTime(expires) + " (now " +
                          FormatUtcTime(now) +
                          "); the update service could not confirm the "
                          "current release");
  }
}

}  // namespace

TTrustState TrustStateFromKeySet(std::string keySetText, uint64_t serial) {
  const TSignedKeySet parsed = ParseKeySet(keySetText);
  const size_t own = CountValidSignatures(parsed.body, parsed.signatures, parsed.keySet.roots);
  if (own < parsed.keySet.rootThreshold) {
    throw EReleaseRefused("the stored key set " + std::to_string(parsed.keySet.version) +
                          " does not carry its own root keys' signatures");
  }
  return {std::move(keySetText), parsed.keySet, serial};
}

TVerifiedUpdate VerifyUpdate(std::string_view releaseText, const TTrustAnchor& anchor,
                             const std::optional<TTrustState>& state, const TKeySetFetch& fetch,
                             int64_t now) {
  const TSignedReleaseMeta release = ParseReleaseMeta(releaseText);
  const TReleaseMeta& fields = release.fields;

  // Where the walk starts, and the oldest release that may still be installed.
  const uint64_t anchorVersion = std::max<uint64_t>(anchor.keySetVersion, 1);
  const bool fromState = state && state->keySet.version >= anchorVersion;
  uint64_t trustedVersion = fromState ? state->keySet.version : anchorVersion - 1;
  std::vector<TReleaseKey> roots = fromState ? state->keySet.roots : anchor.roots;
  uint32_t rootThreshold = fromState ? state->keySet.rootThreshold : anchor.threshold;
  const uint64_t floorKeySet = fromState ? state->keySet.version : anchorVersion;
  const uint64_t floorSerial = fromState ? state->serial : anchor.minSerial;

  if (fields.keySet < trustedVersion || (!fromState && fields.keySet < anchorVersion)) {
    throw EReleaseRefused("the release is signed under key set " + std::to_string(fields.keySet) +
                          ", older than key set " +
                          std::to_string(std::max(trustedVersion, anchorVersion)) +
                          " that this updater already trusts");
  }
  if (fields.keySet - trustedVersion > kMaxKeySetSteps) {
    throw EReleaseRefused("the release is signed under key set " + std::to_string(fields.keySet) +
                          ", more than " + std::to_string(kMaxKeySetSteps) +
                          " key sets after the trusted one");
  }

  TVerifiedUpdate verified;
  if (fromState) verified.state = *state;
  for (uint64_t version = trustedVersion + 1; version <= fields.keySet; ++version) {
    std::string text = fetch(version);
    const TSignedKeySet next = VerifyKeySetStep(text, roots, rootThreshold, version);
    roots = next.keySet.roots;
    rootThreshold = next.keySet.rootThreshold;
    verified.state.keySetText = std::move(text);
    verified.state.keySet = next.keySet;
    ++verified.keySetsWalked;
  }
  const TKeySet& keySet = verified.state.keySet;
  RequireNotExpired(keySet.expires, now, "key set " + std::to_string(keySet.version));

  const size_t valid = CountValidSignatures(release.body, release.signatures, keySet.releaseKeys);
  if (valid < keySet.releaseThreshold) {
    throw EReleaseRefused("the release metadata carries " + std::to_string(valid) +
                          " valid signatures of the release keys of key set " +
                          std::to_string(keySet.version) + ", " +
                          std::to_string(keySet.releaseThreshold) + " are needed");
  }
  RequireNotExpired(fields.expires, now,
                    "the release metadata (serial " + std::to_string(fields.serial) + ")");
  if (fields.keySet == floorKeySet && fields.serial < floorSerial) {
    throw EReleaseRefused("the offered release, " + Version(fields.keySet, fields.serial) +
                          ", is older than " + Version(floorKeySet, floorSerial) +
                          ", which this updater already verified; an older release is not "
                          "installed");
  }
  verified.release = fields;
  verified.state.serial = fields.serial;
  return verified;
}

}  // namespace lumen
