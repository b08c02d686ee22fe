// The walk from the trusted keys to an offered release: key-set rotation, thresholds, revocation,
// expiry with its clock-skew allowance, the downgrade floor with and without a stored state, and
// the recovery from a leaked release key. The key sets are served from a map, so every step that
// fetches is counted and every text can be spoiled.
#include "release/trust.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "release/text_fields.h"
#include "release/trust_state.h"
#include "release/utc_time.h"
#include "tests/support/signed_release.h"

namespace lumen::test {
namespace {

constexpr int64_t kDay = 86400;
const std::string kArchive = "the archive's bytes";
const std::string kProgram = "the program's bytes";

// Serves the publisher's key sets (or the ones a test put in their place), counting requests.
class KeySetServer {
 public:
  explicit KeySetServer(const TTestPublisher& publisher) : publisher_(publisher) {}

  TKeySetFetch Fetch() {
    return [this](uint64_t version) {
      ++requests;
      const auto replaced = replacements.find(version);
      return replaced != replacements.end() ? replaced->second : publisher_.KeySet(version);
    };
  }

  std::map<uint64_t, std::string> replacements;
  int requests = 0;

 private:
  const TTestPublisher& publisher_;
};

class TrustWalk : public ::testing::Test {
 protected:
  TVerifiedUpdate Verify(const std::string& meta, const std::optional<TTrustState>& state,
                         int64_t now = UtcNow()) {
    return VerifyUpdate(meta, publisher.Anchor(), state, server.Fetch(), now);
  }
  // The metadata of a release with this serial under the publisher's current key set.
  std::string Meta(uint64_t serial) const {
    return publisher.Sign(publisher.Describe(kArchive, kProgram, serial));
  }

  TTestPublisher publisher;
  KeySetServer server{publisher};
};

TEST_F(TrustWalk, WalksEveryKeySetFromWhatItTrustsToTheOneTheReleaseNames) {
  const TTestKey root2 = MakeTestKey("root-2");
  const TTestKey release2 = MakeTestKey("release-2");
  publisher.Rotate({{publisher.Current().roots[0], root2}, 2, {release2}, 1, 0});
  publisher.Rotate({{root2}, 1, {release2, MakeTestKey("release-3")}, 1, 0});
  const std::string meta = Meta(4);

  const TVerifiedUpdate fresh = Verify(meta, std::nullopt);
  EXPECT_EQ(fresh.keySetsWalked, 3u);
  EXPECT_EQ(server.requests, 3);
  EXPECT_EQ(fresh.state.keySet.version, 3u);
  EXPECT_EQ(fresh.state.serial, 4u);
  EXPECT_EQ(fresh.state.keySetText, publisher.KeySet(3));
  EXPECT_EQ(fresh.release.entryMd5, publisher.Describe(kArchive, kProgram, 4).entryMd5);

  // From a stored state at key set 2, only the step to 3 is fetched; at 3, none.
  server.requests = 0;
  const TVerifiedUpdate fromTwo = Verify(meta, TrustStateFromKeySet(publisher.KeySet(2), 3));
  EXPECT_EQ(fromTwo.keySetsWalked, 1u);
  EXPECT_EQ(Verify(meta, fresh.state).keySetsWalked, 0u);
  EXPECT_EQ(server.requests, 1);

  // The state survives its text form whole.
  const TTrustState stored = ParseTrustState(TrustStateText(fresh.state));
  EXPECT_EQ(stored.keySetText, fresh.state.keySetText);
  EXPECT_EQ(stored.serial, 4u);
  EXPECT_EQ(Verify(meta, stored).state.serial, 4u);
}

struct Refusal {
  const char* name;
  // Makes the metadata to offer (and may spoil what the server holds); returns the state to start
  // from, or none.
  std::function<std::optional<TTrustState>(TTestPublisher&, KeySetServer&, std::string& meta,
                                           int64_t& now)>
      arrange;
  const char* reason;  // part of the message
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

std::string MetaOf(const TTestPublisher& p, uint64_t serial) {
  return p.Sign(p.Describe(kArchive, kProgram, serial));
}

std::vector<Refusal> Refusals() {
  using P = TTestPublisher;
  using S = KeySetServer;
  using State = std::optional<TTrustState>;
  return {
      {"SignedByAKeyOutsideTheKeySet",
       [](P& p, S&, std::string& meta, int64_t&) -> State {
         meta = p.SignWith(p.Describe(kArchive, kProgram, 1), {MakeTestKey("release-1")});
         return std::nullopt;
       },
       "0 valid signatures of the release keys"},
      {"BelowTheReleaseThreshold",
       [](P& p, S&, std::string& meta, int64_t&) -> State {
         const TTestKey a = MakeTestKey("release-a");
         p.Rotate({p.Current().roots, 1, {a, MakeTestKey("release-b")}, 2, 0});
         meta = p.SignWith(p.Describe(kArchive, kProgram, 1), {a});
         return std::nullopt;
       },
       "1 valid signatures of the release keys of key set 2, 2 are needed"},
      {"EditedAfterSigning",
       [](P& p, S&, std::string& meta, int64_t&) -> State {
         meta = MetaOf(p, 1);
         meta.replace(meta.find("serial 1\n"), 9, "serial 2\n");
         return std::nullopt;
       },
       "0 valid signatures"},
      {"KeySetNotSignedByTheRootsBeforeIt",
       [](P& p, S& server, std::string& meta, int64_t&) -> State {
         // Someone else's roots, signing a key set of their own as the next version.
         const TTestKey theirs = MakeTestKey("root-x");
         const TTestKey release = MakeTestKey("release-x");
         server.replacements[2] =
             KeySetText({{theirs}, 1, {release}, 1, UtcNow() + kDay}, 2, {theirs});
         TTestPublisher forger({{theirs}, 1, {release}, 1, 0});
         TReleaseMeta fields = forger.Describe(kArchive, kProgram, 1);
         fields.keySet = 2;
         meta = forger.Sign(fields);
         p.Rotate(p.Current());
         return std::nullopt;
       },
       "0 valid signatures of the root keys before it, 1 are needed"},
      {"KeySetNotSignedByItsOwnNewRoots",
       [](P& p, S& server, std::string& meta, int64_t&) -> State {
         const TTestKey old = p.Current().roots[0];
         const TKeySetSpec next{{MakeTestKey("root-2")}, 1, p.Current().releaseKeys, 1, 0};
         p.Rotate(next);
         server.replacements[2] =
             KeySetText({next.roots, 1, next.releaseKeys, 1, UtcNow() + kDay}, 2, {old});
         meta = MetaOf(p, 1);
         return std::nullopt;
       },
       "0 valid signatures of its own root keys"},
      {"KeySetServedUnderAnotherVersion",
       [](P& p, S& server, std::string& meta, int64_t&) -> State {
         p.Rotate(p.Current());
         p.Rotate(p.Current());
         server.replacements[2] = p.KeySet(3);
         meta = MetaOf(p, 1);
         return std::nullopt;
       },
       "published as version 2 says it is version 3"},
      {"ReleaseExpiredBeyondTheSkew",
       [](P& p, S&, std::string& meta, int64_t& now) -> State {
         meta = MetaOf(p, 1);
         now = p.Describe(kArchive, kProgram, 1).expires + kClockSkewSeconds + 60;
         return std::nullopt;
       },
       "the release metadata (serial 1) expired"},
      {"NewestKeySetExpired",
       [](P& p, S&, std::string& meta, int64_t& now) -> State {
         p.Rotate({p.Current().roots, 1, p.Current().releaseKeys, 1, UtcNow() + kDay});
         TReleaseMeta fields = p.Describe(kArchive, kProgram, 1);
         fields.expires = UtcNow() + 30 * kDay;
         meta = p.Sign(fields);
         now = UtcNow() + 2 * kDay;
         return std::nullopt;
       },
       "key set 2 expired"},
      {"OlderSerialThanTheStoredState",
       [](P& p, S&, std::string& meta, int64_t&) -> State {
         meta = MetaOf(p, 6);
         return TrustStateFromKeySet(p.KeySet(1), 7);
       },
       "serial 6 under key set 1, is older than serial 7 under key set 1"},
      {"OlderKeySetThanTheStoredState",
       [](P& p, S&, std::string& meta, int64_t&) -> State {
         meta = MetaOf(p, 9);
         p.Rotate(p.Current());
         return TrustStateFromKeySet(p.KeySet(2), 1);
       },
       "signed under key set 1, older than key set 2"},
      {"TooManyKeySetsToWalk",
       [](P& p, S&, std::string& meta, int64_t&) -> State {
         TReleaseMeta fields = p.Describe(kArchive, kProgram, 1);
         fields.keySet = kMaxKeySetSteps + 1;
         meta = p.Sign(fields);
         return std::nullopt;
       },
       "more than 64 key sets after the trusted one"},
  };
}

class TrustRefusal : public TrustWalk, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TrustRefusal, RefusesWithTheReason) {
  const Refusal& c = GetParam();
  std::string meta;
  int64_t now = UtcNow();
  const std::optional<TTrustState> state = c.arrange(publisher, server, meta, now);
  try {
    Verify(meta, state, now);
    ADD_FAILURE() << "accepted";
  } catch (const EReleaseRefused& e) {
    EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
  }
  EXPECT_LE(server.requests, static_cast<int>(kMaxKeySetSteps));
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustRefusal, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// Expiry is judged with an hour's allowance for a clock that runs ahead, and no more.
TEST_F(TrustWalk, ExpiryAllowsTheClockSkewAndNoMore) {
  const std::string meta = Meta(1);
  const int64_t expires = publisher.Describe(kArchive, kProgram, 1).expires;
  for (const int64_t now : {expires - kDay, expires, expires + kClockSkewSeconds}) {
    EXPECT_NO_THROW(Verify(meta, std::nullopt, now)) << FormatUtcTime(now);
  }
  EXPECT_THROW(Verify(meta, std::nullopt, expires + kClockSkewSeconds + 1), EReleaseRefused);
}

// Without a stored state the floor built into the updater holds: its key set and serial.
TEST_F(TrustWalk, WithoutAStateTheBuiltInFloorHolds) {
  TTrustAnchor anchor = publisher.Anchor();
  anchor.minSerial = 5;
  EXPECT_THROW(VerifyUpdate(Meta(4), anchor, std::nullopt, server.Fetch(), UtcNow()),
               EReleaseRefused);
  EXPECT_EQ(VerifyUpdate(Meta(5), anchor, std::nullopt, server.Fetch(), UtcNow()).state.serial, 5u);

  // An updater whose roots came with key set 2 refuses a release under key set 1, whatever its
  // serial, and starts its walk at 2.
  publisher.Rotate(publisher.Current());
  anchor.keySetVersion = 2;
  anchor.minSerial = 0;
  const std::string underOne = publisher.SignWith(
      [&] {
        TReleaseMeta fields = publisher.Describe(kArchive, kProgram, 100);
        fields.keySet = 1;
        return fields;
      }(),
      publisher.Current().releaseKeys);
  EXPECT_THROW(VerifyUpdate(underOne, anchor, std::nullopt, server.Fetch(), UtcNow()),
               EReleaseRefused);
  server.requests = 0;
  EXPECT_EQ(VerifyUpdate(Meta(1), anchor, std::nullopt, server.Fetch(), UtcNow()).keySetsWalked,
            1u);
  EXPECT_EQ(server.requests, 1);
}

// A release key leaks and signs serial 2^63-1, which updaters install. The publisher's roots sign
// key set 2 without that key; the next genuine release installs over the forged one, and the
// leaked key signs nothing any more.
TEST_F(TrustWalk, RecoversFromALeakedReleaseKey) {
  const TTestKey leaked = publisher.Current().releaseKeys[0];
  const TVerifiedUpdate forged = Verify(Meta(kMaxReleaseNumber), std::nullopt);
  ASSERT_EQ(forged.state.serial, kMaxReleaseNumber);
  EXPECT_THROW(Verify(Meta(8), forged.state), EReleaseRefused) << "the forgery holds the floor";

  const TTestKey replacement = MakeTestKey("release-2");
  publisher.Rotate({publisher.Current().roots, 1, {replacement}, 1, 0});
  const TVerifiedUpdate recovered = Verify(Meta(8), forged.state);
  EXPECT_EQ(recovered.state.keySet.version, 2u);
  EXPECT_EQ(recovered.state.serial, 8u);

  // Under the new key set the leaked key counts for nothing, at any serial; under the old one the
  // release is older than the trusted key set.
  TReleaseMeta byLeaked = publisher.Describe(kArchive, kProgram, kMaxReleaseNumber);
  EXPECT_THROW(Verify(publisher.SignWith(byLeaked, {leaked}), recovered.state), EReleaseRefused);
  byLeaked.keySet = 1;
  EXPECT_THROW(Verify(publisher.SignWith(byLeaked, {leaked}), recovered.state), EReleaseRefused);
}

// One key under two ids must not count twice towards a threshold: the key set is refused.
TEST(KeySetFormat, RefusesOneKeyUnderTwoIds) {
  const TTestKey root = MakeTestKey("root-1");
  const TTestKey twin{"root-2", root.signer};
  const std::string text = KeySetText(
      {{root, twin}, 2, {MakeTestKey("release-1")}, 1, UtcNow() + kDay}, 1, {root, twin});
  try {
    ParseKeySet(text);
    ADD_FAILURE() << "accepted";
  } catch (const EReleaseRefused& e) {
    EXPECT_NE(e.Message().find("is given twice, under another id"), std::string::npos)
        << e.Message();
  }
}

// Texts that are not the one accepted spelling of a time, and what is.
TEST(UtcTimeFormat, AcceptsOnlyTheOneSpelling) {
  EXPECT_EQ(ParseUtcTime("2026-12-13T12:00:00Z"), std::optional<int64_t>(1797163200));
  EXPECT_EQ(FormatUtcTime(1797163200), "2026-12-13T12:00:00Z");
  EXPECT_EQ(ParseUtcTime("2028-02-29T23:59:59Z"), ParseUtcTime("2028-03-01T00:00:00Z").value() - 1);
  for (const char* bad :
       {"2026-12-13 12:00:00Z", "2026-12-13T12:00:00", "2026-12-13T12:00:00+00:00",
        "2027-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-13T24:00:00Z",
        "1999-12-31T23:59:59Z", "2026-12-13T12:00:00.5Z", "+026-12-13T12:00:00Z"}) {
    EXPECT_EQ(ParseUtcTime(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace lumen::test
