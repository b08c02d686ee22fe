// Making and signing key sets: the root holders' side of key rotation, done offline, one holder
// after another, each adding signatures to the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish-release/key_files.h"

namespace lumen::tools {

struct TKeySetDraft {
  uint64_t version = 0;
  int64_t expires = 0;
  uint32_t rootThreshold = 0;
  std::vector<TKeyFile> roots;  // public key files
  uint32_t releaseThreshold = 0;
  std::vector<TKeyFile> releaseKeys;
};

// Who signs, and the key set before the one signed. A version after 1 can only be signed with
// the previous set at hand: a signing key must be a root of the set signed or of the one before
// it, and only both thresholds together make the set usable.
struct TKeySetSigning {
  std::vector<TKeyFile> signers;  // private key files
  std::optional<std::string> previousPath;
};

struct TKeySetProgress {
  uint64_t version = 0;
  size_t ownSigned = 0;
  uint32_t ownThreshold = 0;
  std::optional<size_t> previousSigned;  // when the previous set was given
  uint32_t previousThreshold = 0;
  bool complete = false;           // verified as updaters will verify it
  std::vector<std::string> roles;  // for each signer, which roots it stands among
};

// Writes a new key set file at `outPath` (refused when something is there already), signed by
// whoever `signing` names.
TKeySetProgress MakeKeySet(const TKeySetDraft& draft, const TKeySetSigning& signing,
                           const std::string& outPath);

// Adds signatures to the key set file at `path`; a signer that already signed signs again.
TKeySetProgress SignKeySet(const TKeySetSigning& signing, const std::string& path);

}  // namespace lumen::tools
