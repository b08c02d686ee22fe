// The installation's draw for a staged release; see rollout.h.
#include "release/rollout.h"

#include <cstddef>

namespace lumen {
namespace {

// Names what the hash is for, so that no other SHA-256 this system computes over an id and an
// archive digest can coincide with a bucket. The archive digest is of fixed length and last, so
// prefix, id and digest are read back from the hashed bytes one way only.
constexpr std::string_view kBucketDomain{"lumen-courier rollout bucket 1\0", 31};
constexpr uint32_t kBuckets = 100;

}  // namespace

uint32_t RolloutBucket(std::string_view installationId, const TSha256Digest& archiveSha256) {
  TSha256 hash;
  hash.Update(kBucketDomain.data(), kBucketDomain.size());
  hash.Update(installationId.data(), installationId.size());
  hash.Update(archiveSha256.data(), archiveSha256.size());
  const TSha256Digest digest = hash.Final();
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  // 2^64 is not a multiple of 100, but the buckets it favours gain one part in 10^17.
  return static_cast<uint32_t>(value % kBuckets);
}

bool InRollout(uint32_t rolloutPercent, std::string_view installationId,
               const TSha256Digest& archiveSha256) {
  return RolloutBucket(installationId, archiveSha256) < rolloutPercent;
}

}  // namespace lumen
