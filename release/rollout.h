// Which installations a release with a rollout share below 100% is offered to by the checks
// nobody asked for: each installation draws a bucket 0 to 99 per release, and is in when its
// bucket is below the share.
//
// Contract:
// - The installation id is whatever the installation made once and keeps (e.g. random hex); it
//   stays on the machine and is never sent anywhere, in a request or otherwise: only the outcome
//   decides whether an update is offered, so the server learns nothing it would not from the
//   request the installation makes either way.
// - The bucket is stable: the same id and release give the same bucket in every build of the
//   updater, so widening a share keeps every installation it already took in, and an installation
//   that checks again gets the same answer.
// - The buckets of one installation for two releases are independent, so no installation is
//   always among the first to get a release.
#pragma once

#include <cstdint>
#include <string_view>

#include "release/crypto.h"

namespace lumen {

// 0 to 99: the first 8 bytes, big-endian, of SHA-256 over a fixed prefix, the id and the release's
// archive SHA-256, modulo 100.
uint32_t RolloutBucket(std::string_view installationId, const TSha256Digest& archiveSha256);

// Whether the release is offered to this installation: its bucket is below `rolloutPercent`, so 0
// offers it to none and 100 (or more) to all.
bool InRollout(uint32_t rolloutPercent, std::string_view installationId,
               const TSha256Digest& archiveSha256);

}  // namespace lumen
