// The publisher's public keys compiled into the updater (a source generated at configure time
// from LUMEN_RELEASE_KEYS). With none, releases are installed unverified.
#pragma once

#include <span>

namespace lumen {

struct TBuiltInReleaseKey {
  const char* id;
  const char* publicKeyPem;
};

std::span<const TBuiltInReleaseKey> BuiltInReleaseKeys();

}  // namespace lumen
