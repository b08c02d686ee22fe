// What the updater believes, and the one procedure that extends it: from the root keys built in
// (or the key set it verified before) along the published key sets to the one the offered release
// names, then the release itself. Nothing here touches the network or the disk; the caller hands
// in the texts and a way to fetch a key set, so the whole procedure runs in tests without either.
//
// Contract of VerifyUpdate, every refusal an EReleaseRefused naming its reason:
// - The starting point is the stored state when it is at least as new as the anchor's key set,
//   else the anchor: its roots with its threshold stand for the key set before `keySetVersion`.
// - The release names key set K. A K older than the starting point is refused (signed under keys
//   that may since have been revoked); otherwise every version from the starting point up to K is
//   fetched and must be signed by a threshold of the previous roots and of its own. At most
//   kMaxKeySetSteps are walked in one call.
// - Key set K must not have expired, the release must carry a threshold of K's release keys and
//   must not have expired; "expired" allows kClockSkewSeconds for a clock that runs ahead.
// - (K, serial) must not be below the floor: the stored state's (key set, serial), or the anchor's
//   (keySetVersion, minSerial) without a state. A newer key set outranks any serial under an
//   older one: publishing a key set without a leaked release key recovers every updater that was
//   made to accept a serial the publisher never signed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/key_set.h"
#include "release/release_meta.h"

namespace lumen {

inline constexpr uint64_t kMaxKeySetSteps = 64;
// An hour: the clocks of desktops drift by minutes, rarely more, and an hour longer adds little to
// how long an attacker may replay what a publisher already replaced.
inline constexpr int64_t kClockSkewSeconds = 3600;

struct TTrustAnchor {
  std::vector<TReleaseKey> roots;
  uint32_t threshold = 0;
  uint64_t keySetVersion = 1;  // the first key set these roots sign
  uint64_t minSerial = 0;      // releases under that key set below this serial are refused
};

// What an updater keeps once it installed a release: the key set it verified last, as published,
// and the release's serial.
struct TTrustState {
  std::string keySetText;
  TKeySet keySet;
  uint64_t serial = 0;
};

struct TVerifiedUpdate {
  TReleaseMeta release;
  TTrustState state;  // what to keep once this release is installed
  uint64_t keySetsWalked = 0;
};

// Returns the text of key set `version`, at most kMaxKeySetBytes; raises when it cannot.
using TKeySetFetch = std::function<std::string(uint64_t version)>;

TVerifiedUpdate VerifyUpdate(std::string_view releaseText, const TTrustAnchor& anchor,
                             const std::optional<TTrustState>& state, const TKeySetFetch& fetch,
                             int64_t now);

// The state as a stored text holds it: the key set is parsed again and must carry its own roots'
// threshold. Refuses anything else.
TTrustState TrustStateFromKeySet(std::string keySetText, uint64_t serial);

}  // namespace lumen
