// The trust built into the updater (a source generated at configure time from LUMEN_ROOT_KEYS and
// its companions): the root keys, how many of them must sign a key set, the first key set they
// sign and the oldest release serial under it. A build with no root keys installs releases
// unverified, and only when that was asked for explicitly.
#pragma once

#include <cstdint>
#include <span>

namespace lumen {

struct TBuiltInRootKey {
  const char* id;
  const char* publicKeyPem;
};

struct TBuiltInTrust {
  std::span<const TBuiltInRootKey> roots;
  uint32_t threshold = 0;
  uint64_t keySetVersion = 1;
  uint64_t minSerial = 0;
};

TBuiltInTrust BuiltInTrust();

}  // namespace lumen
