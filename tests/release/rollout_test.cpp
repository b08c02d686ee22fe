// The draw that picks the installations a staged release is offered to: pinned to its derivation
// so that every build of the updater draws alike, near the share over many installations, growing
// only by adding installations when the share widens, and drawn afresh for each release.
#include "release/rollout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "release/release_meta.h"

namespace lumen::test {
namespace {

// Installation ids as an installation might make them: 16 hex digits of a seeded generator, the
// same on every platform.
std::vector<std::string> SimulatedInstallations(size_t count) {
  std::mt19937_64 generator(20240611);
  std::vector<std::string> ids;
  for (size_t i = 0; i < count; ++i) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(generator()));
    ids.emplace_back(hex);
  }
  return ids;
}

size_t CountInRollout(uint32_t percent, const std::vector<std::string>& ids,
                      const TSha256Digest& archive) {
  size_t in = 0;
  for (const std::string& id : ids) in += InRollout(percent, id, archive) ? 1 : 0;
  return in;
}

// Computed apart from this code from the documented derivation; an updater that drew otherwise
// would reshuffle the installations of a release that other builds already staged.
TEST(RolloutBucket, IsTheDocumentedDrawForEveryBuild) {
  const TSha256Digest archive = Sha256("archive one");
  const struct {
    const char* id;
    uint32_t withArchive;
    uint32_t withZeroDigest;
  } pinned[] = {{"", 40, 10}, {"0123456789abcdef", 41, 34}, {"installation-a", 44, 14}};
  for (const auto& c : pinned) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(RolloutBucket(c.id, archive), c.withArchive);
    EXPECT_EQ(RolloutBucket(c.id, TSha256Digest{}), c.withZeroDigest);
  }
}

TEST(RolloutBucket, TakesAboutTheShareAndWideningKeepsEveryoneIn) {
  const std::vector<std::string> ids = SimulatedInstallations(1000);
  const TSha256Digest archive = Sha256("release 7");
  const size_t atThirty = CountInRollout(30, ids, archive);
  EXPECT_GE(atThirty, 250u);
  EXPECT_LE(atThirty, 350u);
  EXPECT_EQ(CountInRollout(0, ids, archive), 0u);
  EXPECT_EQ(CountInRollout(kFullRollout, ids, archive), ids.size());
  size_t atSixty = 0;
  for (const std::string& id : ids) {
    const uint32_t bucket = RolloutBucket(id, archive);
    ASSERT_LT(bucket, 100u) << id;
    if (InRollout(30, id, archive)) {
      EXPECT_TRUE(InRollout(60, id, archive)) << id;
    }
    atSixty += InRollout(60, id, archive) ? 1 : 0;
  }
  EXPECT_GE(atSixty, 550u);
  EXPECT_LE(atSixty, 650u);
}

// Were the draw the same (or shifted alike) for every release, one set of installations would
// always take the risk of the first days.
TEST(RolloutBucket, EachReleaseDrawsAfresh) {
  const std::string id = SimulatedInstallations(1).front();
  std::set<uint32_t> buckets;
  for (int release = 0; release < 100; ++release) {
    buckets.insert(RolloutBucket(id, Sha256("release " + std::to_string(release))));
  }
  // 100 independent draws of 100 buckets give about 63 distinct ones.
  EXPECT_GE(buckets.size(), 40u);

  // At 30% of two releases, independent draws put about 9% of installations in both.
  const std::vector<std::string> ids = SimulatedInstallations(1000);
  const TSha256Digest first = Sha256("release 1");
  const TSha256Digest second = Sha256("release 2");
  size_t inBoth = 0;
  for (const std::string& each : ids) {
    inBoth += InRollout(30, each, first) && InRollout(30, each, second) ? 1 : 0;
  }
  EXPECT_GE(inBoth, 50u);
  EXPECT_LE(inBoth, 140u);
}

}  // namespace
}  // namespace lumen::test
