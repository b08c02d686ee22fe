// publish-release's signed releases run as a program: a series of releases and refreshes read back
// as an updater verifies them, the serial taken from the publisher's state and never from the
// folder, every refusal found before anything is written, and key sets rotated by their roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "release/statement.h"
#include "release/trust_anchor.h"
#include "release/trust_state.h"
#include "tests/tools/posix/publish_release_fixture.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

// Each test drives the publish-release tool through the fixture's runners (PublishSigned, Refresh,
// Publish and MakeKeySet) against a served folder out_, a publisher state file state_ and a key
// folder keys_. It then reads the outcome back with Served, Snapshot and ParseTrustState. Most
// tests first start a series with NewSeries, since later runs take their serial from the state
// that run creates. Refusals are checked the same way throughout: the exit code, a phrase of
// stderr, and an unchanged Snapshot of the folder and the state. Exit code 1 marks a refused run
// and 2 a rejected option value; kDay is seconds per day, used by the expiry check below.
constexpr int64_t kDay = 86400;

// An expiry `days` from now, as the tool computed it a moment ago.
void ExpectExpiresIn(int64_t expires, int64_t days) {
  const int64_t now = UtcNow();
  // Our clock is read after the tool exited, so the tool's own reading was at most this one; the
  // 120-second slack absorbs the run time. For days = 7 the expiry must lie between now + 604680
  // and now + 604800.
  EXPECT_LE(expires, now + days * kDay);
  EXPECT_GE(expires, now + days * kDay - 120);
}

std::vector<std::string> ContentArchives(const std::vector<std::string>& names) {
  std::vector<std::string> archives;
  for (const std::string& name : names) {
    // Only names with this prefix count as content archives; keyset.1 and every other name without
    // it is dropped, and the input order is kept.
    if (name.starts_with("Lumen_Courier-")) archives.push_back(name);
  }
  return archives;
}

TEST_F(PublishSignedReleaseTest, ANewSeriesThenEachReleaseTakesTheNextSerial) {
  const std::string first = TextOf(40000) + NoiseOf(20000, 4);
  // No serial is given, so this first run takes serial 1 and key set 1; the later calls without
  // NewSeries continue from state_.
  const TRunResult published = PublishSigned(Input("a.exe", first), NewSeries());
  ASSERT_EQ(published.exitCode, 0) << published.err;
  const TServed one = Served(out_);
  EXPECT_EQ(one.meta.serial, 1u);
  EXPECT_EQ(one.meta.keySet, 1u);
  EXPECT_EQ(one.meta.entrySize, first.size());
  EXPECT_EQ(one.meta.entrySha256, Sha256(first));
  EXPECT_EQ(one.meta.entryMd5, ReferenceMd5Hex(first));
  // Without --expires-in the expiry lands seven days out.
  ExpectExpiresIn(one.meta.expires, 7);
  // Older updaters fetch the fixed name; it holds the same archive.
  EXPECT_TRUE(ReadTextFile(out_ + "/" + kZip) == one.archive);
  EXPECT_EQ(ReadTextFile(out_ + "/" + kMd5), ReferenceMd5Hex(first));
  // The key set the release is signed under is copied into the folder byte for byte.
  EXPECT_EQ(ReadTextFile(out_ + "/keyset.1"), ReadTextFile(keySet1_));
  EXPECT_EQ(ParseTrustState(ReadTextFile(state_)).serial, 1u);
  // The summary ends in tab-separated fields: MD5, serial, key set, expiry in UTC and rollout
  // share, which is 100% when --rollout is not given.
  EXPECT_EQ(published.out, "published " + out_ + "/" + kMeta + " and " + out_ + "/" +
                               ReleaseArchiveName(one.meta.archiveSha256) + "\t" +
                               ReferenceMd5Hex(first) + "\tserial 1\tkeyset 1\texpires " +
                               FormatUtcTime(one.meta.expires) + "\trollout 100%\n");
  // --check with the state writes nothing and prints the same fields after "ok", without the
  // rollout share.
  const TRunResult checked = Publish({"--check", "--state", state_, out_});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_EQ(checked.out, "ok\t" + ReferenceMd5Hex(first) + "\tserial 1\tkeyset 1\texpires " +
                             FormatUtcTime(one.meta.expires) + "\n");

  const std::string second = NoiseOf(30000, 5);
  // No series arguments this time: serial 2 comes from state_.
  ASSERT_EQ(PublishSigned(Input("b.exe", second)).exitCode, 0);
  const TServed two = Served(out_);
  EXPECT_EQ(two.meta.serial, 2u);
  EXPECT_EQ(two.meta.entrySha256, Sha256(second));
  // After two releases both content archives stay beside the fixed-name copy, the metadata, the
  // key set and the MD5 file. The vector comparison is order-sensitive, so the list is sorted to
  // match the order List gives.
  std::vector<std::string> expected = {ReleaseArchiveName(one.meta.archiveSha256),
                                       ReleaseArchiveName(two.meta.archiveSha256),
                                       kMeta,
                                       kZip,
                                       "keyset.1",
                                       kMd5};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scratch_.List(out_), expected);

  // Two more: the first release's archive goes, the previous two stay with the current one.
  ASSERT_EQ(PublishSigned(Input("c.exe", NoiseOf(1000, 6))).exitCode, 0);
  ASSERT_EQ(PublishSigned(Input("d.exe", NoiseOf(1000, 7))).exitCode, 0);
  const TServed four = Served(out_);
  EXPECT_EQ(four.meta.serial, 4u);
  // Of four archives made, three remain, those of serials 2, 3 and 4.
  const std::vector<std::string> archives = ContentArchives(scratch_.List(out_));
  EXPECT_EQ(archives.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(out_ + "/" + ReleaseArchiveName(one.meta.archiveSha256)));
  EXPECT_TRUE(std::filesystem::exists(out_ + "/" + ReleaseArchiveName(two.meta.archiveSha256)));
  EXPECT_TRUE(Hidden(out_).empty());
  EXPECT_TRUE(Hidden(keys_).empty());
}

TEST_F(PublishSignedReleaseTest, RefreshSignsTheServedReleaseAgainWithTheNextSerial) {
  const std::string build = TextOf(20000);
  ASSERT_EQ(PublishSigned(Input("a.exe", build), NewSeries()).exitCode, 0);
  const TServed before = Served(out_);
  // Taken before the refresh so that every served file except the metadata can be compared byte
  // for byte afterwards.
  const std::map<std::string, std::string> files = Snapshot(out_);

  // Other release keys than the ones that published it: a refresh needs a threshold, no roots.
  const TRunResult refreshed = Refresh({"--expires-in", "30"}, {"rel-b", "rel-c"});
  ASSERT_EQ(refreshed.exitCode, 0) << refreshed.err;
  const TServed after = Served(out_);
  // A refresh still takes a fresh serial, 1 to 2, and the new expiry of 30 days.
  EXPECT_EQ(after.meta.serial, 2u);
  ExpectExpiresIn(after.meta.expires, 30);
  // Same archive and entry: only the metadata is signed again.
  EXPECT_EQ(after.meta.archiveSha256, before.meta.archiveSha256);
  EXPECT_EQ(after.meta.entrySha256, before.meta.entrySha256);
  EXPECT_EQ(after.meta.entryMd5, before.meta.entryMd5);
  for (const auto& [name, bytes] : Snapshot(out_)) {
    if (name != kMeta) {
      // at() throws if the refresh added a file, and gtest reports that as a failure of this test.
      EXPECT_TRUE(files.at(name) == bytes) << name;
    }
  }
  // The state advanced as well, so the next publish would continue at 3.
  EXPECT_EQ(ParseTrustState(ReadTextFile(state_)).serial, 2u);
  EXPECT_EQ(Publish({"--check", "--state", state_, out_}).exitCode, 0);
}

// A share is signed with the release it stages; a refresh keeps it unless told otherwise, which is
// how a bad release is withdrawn from background checks or widened, and the next build starts
// from all installations whatever its predecessor was left at.
TEST_F(PublishSignedReleaseTest, RolloutShareIsSignedAndChangedOnlyWhenGiven) {
  ASSERT_EQ(PublishSigned(Input("a.exe", TextOf(9000)), NewSeries()).exitCode, 0);
  const std::string exe = Input("b.exe", NoiseOf(7000, 9));
  const std::string next = Input("c.exe", NoiseOf(7000, 10));
  // Each step either publishes a new build (build is a path returned by Input) or refreshes, and
  // gives the share the served metadata must carry afterwards.
  const struct {
    const char* what;
    std::string build;  // empty: a refresh
    std::vector<std::string> extra;
    uint32_t share;
  } steps[] = {
      {"publish at 30%", exe, {"--rollout", "30"}, 30},
      {"refresh keeps it", "", {}, 30},
      {"refresh pauses", "", {"--rollout", "0"}, 0},
      {"next build to all", next, {}, 100},
      {"refresh widens to 60%", "", {"--rollout", "60"}, 60},
      {"refresh to all", "", {"--rollout", "100"}, 100},
  };
  // The series publish above took serial 1; each step adds one.
  uint64_t serial = 1;
  // Tracks the build the folder serves; a refresh keeps the last one published, so this changes
  // only on publish steps.
  std::string served = exe;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Updated before the run so that the entry hash below is compared against the build this step
    // publishes.
    if (!step.build.empty()) served = step.build;
    // A refresh gets only the extra options, so a step without --rollout shows what a refresh
    // keeps.
    const TRunResult r =
        step.build.empty() ? Refresh(step.extra) : PublishSigned(step.build, step.extra);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const TServed release = Served(out_);
    EXPECT_EQ(release.meta.serial, ++serial);
    EXPECT_EQ(release.meta.rolloutPercent, step.share);
    EXPECT_EQ(release.meta.entrySha256, Sha256(ReadTextFile(served)));
    // Right after entry-md5 when below a full release, else no line at all.
    const std::string md5Line = "entry-md5 " + release.meta.entryMd5 + "\n";
    // At 30, for example, the metadata must hold "entry-md5 <md5>\nrollout 30\n" in one piece; at
    // 100 no line may start with "rollout ".
    if (step.share < 100) {
      EXPECT_NE(release.metaText.find(md5Line + "rollout " + std::to_string(step.share) + "\n"),
                std::string::npos)
          << release.metaText;
    } else {
      EXPECT_EQ(release.metaText.find("\nrollout "), std::string::npos) << release.metaText;
    }
    // The summary always reports the share, 100% included, although the metadata leaves it out at
    // 100.
    EXPECT_TRUE(r.out.ends_with("\trollout " + std::to_string(step.share) + "%\n")) << r.out;
    EXPECT_EQ(Publish({"--check", "--state", state_, out_}).exitCode, 0);
  }

  // Taken after the steps so the bad values below can be shown to change nothing.
  const std::map<std::string, std::string> before = Snapshot(out_);
  const std::string state = ReadTextFile(state_);
  // Above the range, below it, a percent sign, a leading zero, empty and hexadecimal: each is
  // rejected with exit 2, by refresh and by publish alike.
  for (const char* bad : {"101", "-1", "30%", "030", "", "0x10"}) {
    SCOPED_TRACE(bad);
    // Both runs in the braced list are made before the loop body checks either.
    for (const TRunResult& r :
         {Refresh({"--rollout", bad}), PublishSigned(exe, {"--rollout", bad})}) {
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_NE(r.err.find("--rollout expects a whole number from 0 to 100"), std::string::npos)
          << r.err;
    }
  }
  // The unsigned mode and both check modes do not take --rollout at all, and reject it with exit
  // 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--unsigned", "--rollout", "30", exe, out_},
        std::vector<std::string>{"--check", "--rollout", "30", out_},
        std::vector<std::string>{"--check", "--state", state_, "--rollout", "30", out_}}) {
    const TRunResult r = Publish(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--rollout is no option of"), std::string::npos) << r.err;
  }
  // Compared once after all the rejected runs, so none of them wrote to the folder or the state.
  EXPECT_EQ(Snapshot(out_), before);
  EXPECT_EQ(ReadTextFile(state_), state);
}

// A refresh vouches again for what the folder serves, so the folder must still serve it.
TEST_F(PublishSignedReleaseTest, RefreshRefusesAFolderThatNoLongerServesItsRelease) {
  ASSERT_EQ(PublishSigned(Input("a.exe", TextOf(9000)), NewSeries()).exitCode, 0);
  const std::string archive = ReleaseArchiveName(Served(out_).meta.archiveSha256);
  // good keeps an untouched copy of the served folder; each case restores out_ from it before
  // spoiling one thing.
  const std::string good = root_ + "/good";
  std::filesystem::copy(out_, good);
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no metadata", [&] { std::filesystem::remove(out_ + "/" + kMeta); }, "is missing"},
      {"archive gone", [&] { std::filesystem::remove(out_ + "/" + archive); }, archive.c_str()},
      {"update.md5 of another build",
       [&] { WriteTextFile(out_ + "/" + kMd5, ReferenceMd5Hex("other")); }, kMd5},
      {"metadata edited",
       [&] {
         std::string text = ReadTextFile(good + "/" + kMeta);
         // "serial 1\n" is nine characters, so exactly that line becomes "serial 7\n". The
         // signatures then no longer match the body, which is why the refusal names the release
         // threshold.
         text.replace(text.find("serial 1\n"), 9, "serial 7\n");
         WriteTextFile(out_ + "/" + kMeta, text);
       },
       "release threshold"},
  };
  const std::string state = ReadTextFile(state_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restored before each spoil so that the cases do not add up.
    std::filesystem::remove_all(out_);
    std::filesystem::copy(good, out_);
    c.spoil();
    const std::map<std::string, std::string> before = Snapshot(out_);
    // A refresh with default options must fail with exit 1 and leave both the spoiled folder and
    // the state as they were.
    const TRunResult r = Refresh();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(out_), before);
    EXPECT_EQ(ReadTextFile(state_), state);
  }
}

// Whoever can write to the server can plant metadata; only a valid signature may hold the
// publisher back, or one planted serial near the end would end the series.
TEST_F(PublishSignedReleaseTest, AFolderReleaseThatDoesNotVerifyIsIgnored) {
  ASSERT_EQ(PublishSigned(Input("a.exe", TextOf(5000)), NewSeries()).exitCode, 0);
  // Starts from the real metadata, so only the serial and the signatures differ from a valid
  // release.
  TReleaseMeta planted = Served(out_).meta;
  // Computed in uint64_t so the shift cannot overflow; 2^63 - 2 lies just below the top of the
  // signed 64-bit range.
  planted.serial = (uint64_t{1} << 63) - 2;
  // rel-a's signature comes from a freshly generated key rather than keyset 1's rel-a, and rel-b's
  // is a short fixed byte string, so neither verifies.
  const std::string junk = SignedText(
      ReleaseMetaBody(planted),
      {{"rel-a",
        TReleaseSigner(GenerateP256KeyPair().privateKeyPem).Sign(ReleaseMetaBody(planted))},
       {"rel-b", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}}});
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"serial 2^63-2 under junk signatures", junk},
      {"not metadata at all", "<html>404</html>\n"},
  };
  // Each case publishes at the next serial taken from state_: 2, then 3. ++serial also seeds
  // NoiseOf, so each build differs.
  uint64_t serial = 1;
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    // The metadata is overwritten before publishing; the run must still succeed and name the
    // ignored file on stderr.
    WriteTextFile(out_ + "/" + kMeta, text);
    const TRunResult r = PublishSigned(Input("b.exe", NoiseOf(2000, ++serial)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ignored " + out_ + "/" + kMeta), std::string::npos) << r.err;
    // The serial follows the state, not the planted value.
    EXPECT_EQ(Served(out_).meta.serial, serial);
  }
}

// A state that is behind the folder (a second state, or an old copy restored) would sign serials
// that updaters which installed the folder's release refuse.
TEST_F(PublishSignedReleaseTest, AVerifiedFolderReleaseAheadOfTheStateIsRefused) {
  ASSERT_EQ(PublishSigned(Input("a.exe", TextOf(5000)), NewSeries()).exitCode, 0);
  // The state as it was at serial 1. After b.exe the folder serves serial 2 under valid
  // signatures, so restoring this copy leaves the state behind the folder.
  const std::string oldState = ReadTextFile(state_);
  ASSERT_EQ(PublishSigned(Input("b.exe", TextOf(6000))).exitCode, 0);
  WriteTextFile(state_, oldState);
  const std::map<std::string, std::string> before = Snapshot(out_);
  // Publish and refresh are both refused with exit 1, and neither touches the folder or the
  // restored state.
  for (const TRunResult& r : {PublishSigned(Input("c.exe", TextOf(7000))), Refresh()}) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("ahead of this state"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(out_), before);
    EXPECT_EQ(ReadTextFile(state_), oldState);
  }
  // A lost state is started again above the last serial published.
  std::filesystem::remove(state_);
  std::vector<std::string> restart = NewSeries();
  restart.insert(restart.end(), {"--first-serial", "3"});
  const TRunResult restarted = PublishSigned(Input("c.exe", TextOf(7000)), restart);
  ASSERT_EQ(restarted.exitCode, 0) << restarted.err;
  EXPECT_EQ(Served(out_).meta.serial, 3u);
}

TEST_F(PublishSignedReleaseTest, StateAndKeyRefusalsComeBeforeAnythingIsWritten) {
  const std::string exe = Input("b.exe", NoiseOf(4000, 6));
  // Real keys of the wrong kind, made with the openssl command, for the key-type checks.
  const std::string rsa = keys_ + "/rsa.pem";
  const std::string p384 = keys_ + "/p384.pem";
  ASSERT_EQ(RunProgram("openssl", {"genpkey", "-algorithm", "RSA", "-out", rsa}).exitCode, 0);
  ASSERT_EQ(RunProgram("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                   "ec_paramgen_curve:secp384r1", "-out", p384})
                .exitCode,
            0);
  const std::string stranger = keys_ + "/stranger.pem";
  // A valid P-256 key that belongs to no key set.
  WriteTextFile(stranger, GenerateP256KeyPair().privateKeyPem);
  const std::string halfSigned = keys_ + "/half-signed";
  // Version 1 with roots root-a and root-b at a root threshold of 2, release key rel-a at
  // threshold 1, but signed by root-a alone: one valid root signature where two are needed.
  ASSERT_EQ(
      MakeKeySet(1, {"root-a", "root-b"}, 2, {"rel-a"}, 1, {"root-a"}, "", halfSigned).exitCode, 0);
  // Never created. It lies in keys_, so the keys_ snapshot also shows that no state appeared
  // there.
  const std::string otherState = keys_ + "/other.state";
  const std::string relA = Key("rel-a").privatePath;
  const std::string relB = Key("rel-b").privatePath;
  const std::vector<std::string> bothKeys = {"--key", relA, "--key-id", "rel-a",
                                             "--key", relB, "--key-id", "rel-b"};
  // keys is taken by value and extended in order: key options, then --state (state_ unless another
  // path is given), the extra options, the build and the folder.
  auto withKeys = [&](std::vector<std::string> keys, const std::vector<std::string>& extra = {},
                      const std::string& state = {}) {
    keys.insert(keys.end(), {"--state", state.empty() ? state_ : state});
    keys.insert(keys.end(), extra.begin(), extra.end());
    keys.insert(keys.end(), {exe, out_});
    return keys;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  };
  // Building the cases runs nothing; every run happens in the loop below, after the series exists.
  const std::vector<Case> cases = {
      {"key not in the key set",
       withKeys({"--key", relA, "--key-id", "rel-a", "--key", stranger, "--key-id", "rel-b"}),
       "is not a release key of keyset 1"},
      {"below the threshold", withKeys({"--key", relA, "--key-id", "rel-a"}), "need 2"},
      {"one key given twice",
       withKeys({"--key", relA, "--key-id", "rel-a", "--key", relA, "--key-id", "rel-a"}),
       "need 2"},
      {"key under another key's id",
       withKeys({"--key", relA, "--key-id", "rel-b", "--key", relB, "--key-id", "rel-b"}),
       "is release key \"rel-a\""},
      {"RSA key", withKeys({"--key", rsa, "--key-id", "rel-a"}), "not an EC key"},
      {"P-384 key", withKeys({"--key", p384, "--key-id", "rel-a"}), "another curve"},
      {"public key given as the private one",
       withKeys({"--key", Key("rel-a").publicPath, "--key-id", "rel-a"}), "signing key"},
      {"missing key file", withKeys({"--key", keys_ + "/none.pem", "--key-id", "rel-a"}),
       "none.pem"},
      {"missing state", withKeys(bothKeys, {}, otherState), "--new-series"},
      {"new series over a state", withKeys(bothKeys, NewSeries()), "already"},
      {"key set without its roots' threshold",
       withKeys(bothKeys, {"--new-series", "--keyset", halfSigned}, otherState),
       "carries 1 valid signatures"},
      {"key set adopted out of order", withKeys(bothKeys, {"--keyset", halfSigned}),
       "cannot follow keyset 1"},
      {"state in the published folder", withKeys(bothKeys, NewSeries(), out_ + "/state"),
       "must not lie in the published folder"},
  };
  // Started after the key files are made, so the snapshots below include them and the cases that
  // expect a state find one.
  ASSERT_EQ(PublishSigned(Input("a.exe", TextOf(5000)), NewSeries()).exitCode, 0);
  const std::map<std::string, std::string> folder = Snapshot(out_);
  const std::map<std::string, std::string> keys = Snapshot(keys_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TRunResult r = Publish(c.args);
    // Every case is a refusal with exit 1 rather than a rejected option value, and neither folder
    // changes.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(out_), folder);
    EXPECT_EQ(Snapshot(keys_), keys);
  }
}

TEST_F(PublishSignedReleaseTest, KeySetRotationBySignaturesOfOldAndNewRoots) {
  ASSERT_EQ(PublishSigned(Input("a.exe", TextOf(5000)), NewSeries()).exitCode, 0);
  // Key set 2: root-a retires for root-c, and rel-c is dropped.
  const std::string keySet2 = keys_ + "/keyset-2";
  // Version 2 with roots root-b and root-c at threshold 2 and release keys rel-a and rel-b at
  // threshold 2. So far it is signed by root-a alone, with keyset 1 named as its predecessor.
  const TRunResult started =
      MakeKeySet(2, {"root-b", "root-c"}, 2, {"rel-a", "rel-b"}, 2, {"root-a"}, keySet1_, keySet2);
  ASSERT_EQ(started.exitCode, 0) << started.err;
  // root-a counts only toward keyset 1's roots, since it is no root of keyset 2; neither threshold
  // is met yet.
  EXPECT_NE(started.out.find("0 of 2 signatures of its own roots, 1 of 2 of keyset 1's roots\t"
                             "incomplete"),
            std::string::npos)
      << started.out;
  // Not yet usable: adopting it is refused, and nothing changes.
  const std::string state = ReadTextFile(state_);
  // Adopting the incomplete set is refused for the same reason as the half-signed set in the test
  // above.
  const TRunResult early = PublishSigned(Input("b.exe", TextOf(6000)), {"--keyset", keySet2});
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_NE(early.err.find("cannot follow keyset 1"), std::string::npos) << early.err;
  EXPECT_EQ(ReadTextFile(state_), state);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  };
  // Each refused signing starts from a valid --sign of root-b and then adds the case's bad part.
  const std::vector<Case> refused = {
      {"release key as a signer", {"--sign", KeyArg("rel-a", true)}, "no root of keyset 2"},
      {"a root under another id",
       {"--sign", "root-c=" + Key("root-b").privatePath},
       "is another key"},
      {"no previous set", {}, "--previous"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadTextFile(keySet2);
    std::vector<std::string> args = {"--sign-keyset", "--sign", KeyArg("root-b", true)};
    // Only the case whose reason is "--previous" leaves out the predecessor; all others name
    // keyset 1.
    if (std::string(c.reason) != "--previous") args.insert(args.end(), {"--previous", keySet1_});
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(keySet2);
    const TRunResult r = Publish(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // A refused signing leaves the key set file byte for byte as it was.
    EXPECT_EQ(ReadTextFile(keySet2), before);
  }
  // root-b stands in both sets: one signature counts for both.
  const TRunResult completed = Publish({"--sign-keyset", "--sign", KeyArg("root-b", true), "--sign",
                                        KeyArg("root-c", true), "--previous", keySet1_, keySet2});
  ASSERT_EQ(completed.exitCode, 0) << completed.err;
  EXPECT_NE(completed.out.find("2 of 2 signatures of its own roots, 2 of 2 of keyset 1's roots\t"
                               "complete"),
            std::string::npos)
      << completed.out;

  // A refresh that adopts the set signs the release of keyset 1 again under keyset 2.
  const TServed underOne = Served(out_);
  // Adoption by refresh: the serial goes from 1 to 2 and the key set from 1 to 2, while the
  // archive stays the same.
  const TRunResult refreshed = Refresh({"--keyset", keySet2});
  ASSERT_EQ(refreshed.exitCode, 0) << refreshed.err;
  const TServed underTwo = Served(out_);
  EXPECT_EQ(underTwo.meta.keySet, 2u);
  EXPECT_EQ(underTwo.meta.serial, 2u);
  EXPECT_EQ(underTwo.meta.archiveSha256, underOne.meta.archiveSha256);

  // Publishing under the now adopted keyset 2 takes serial 3.
  const TRunResult rotated = PublishSigned(Input("b.exe", TextOf(6000)), {"--keyset", keySet2});
  ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
  const TServed served = Served(out_);
  EXPECT_EQ(served.meta.keySet, 2u);
  EXPECT_EQ(served.meta.serial, 3u);
  EXPECT_EQ(served.keySetsWalked, 2u);  // from the roots built in, through keyset.1 and keyset.2
  EXPECT_EQ(ReadTextFile(out_ + "/keyset.2"), ReadTextFile(keySet2));
  // The state records key set version 2, so later runs use it without --keyset.
  EXPECT_EQ(ParseTrustState(ReadTextFile(state_)).keySet.version, 2u);
  EXPECT_EQ(Publish({"--check", "--state", state_, out_}).exitCode, 0);

  // The dropped release key no longer signs, even beside one that still does.
  const std::map<std::string, std::string> before = Snapshot(out_);
  // rel-c was dropped from keyset 2, so the pair is refused even though rel-a is still a release
  // key.
  const TRunResult dropped = PublishSigned(Input("c.exe", TextOf(7000)), {}, {"rel-a", "rel-c"});
  EXPECT_EQ(dropped.exitCode, 1);
  EXPECT_NE(dropped.err.find("is not a release key of keyset 2"), std::string::npos) << dropped.err;
  EXPECT_EQ(Snapshot(out_), before);
  // Giving the adopted set again changes nothing, so a run can be repeated as typed.
  const TRunResult again = PublishSigned(Input("c.exe", TextOf(7000)), {"--keyset", keySet2});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Served(out_).meta.serial, 4u);
}

TEST_F(PublishSignedReleaseTest, MakeKeySetRefusesWhatUpdatersWouldNotAccept) {
  struct Case {
    const char* what;
    std::vector<std::string> roots;
    uint32_t rootThreshold;
    std::vector<std::string> signers;
    uint64_t version;
    const char* reason;
  };
  // Each case changes one thing from a valid single-root set; all of them keep rel-a as release
  // key at threshold 1.
  const std::vector<Case> cases = {
      {"threshold above the roots", {"root-a"}, 2, {}, 1, "not a valid key set"},
      {"one key under two ids", {"root-a", "root-a"}, 1, {}, 1, "not a valid key set"},
      {"signer that is no root", {"root-a"}, 1, {"root-b"}, 1, "no root of keyset 1"},
      {"later version without its predecessor", {"root-a"}, 1, {"root-a"}, 2, "--previous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same path is used for every case, so the exists check shows that no refused run wrote a
    // file.
    const std::string out = keys_ + "/made";
    const TRunResult r =
        MakeKeySet(c.version, c.roots, c.rootThreshold, {"rel-a"}, 1, c.signers, "", out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // keySet1_ already holds a key set, so making one over it is refused.
  const TRunResult over = MakeKeySet(1, {"root-a"}, 1, {"rel-a"}, 1, {}, "", keySet1_);
  EXPECT_EQ(over.exitCode, 1);
  EXPECT_NE(over.err.find("there already"), std::string::npos) << over.err;
}

// The version-1 statement serves updaters that know only it, with the serial of the metadata.
TEST_F(PublishSignedReleaseTest, VersionOneStatementFollowsTheSeries) {
  const std::vector<std::string> v1 = {"--v1-key", Key("v1").privatePath, "--v1-key-id", "v1"};
  // The only key an updater that knows just version-1 statements would trust.
  const std::vector<TReleaseKey> v1Keys = {{"v1", Key("v1").pair.publicKeyPem}};
  // A folder that served version-1 statements up to serial 5.
  const std::string old = TextOf(3000);
  // An unsigned publish provides a fixed-name archive whose size and hashes the statement below
  // describes.
  ASSERT_EQ(Publish({"--unsigned", Input("old.exe", old), out_}).exitCode, 0);
  const std::string oldZip = ReadTextFile(out_ + "/" + kZip);
  // A version-1 statement at serial 5, signed with the v1 key, as if the folder had served such
  // statements up to 5.
  const TReleaseStatement five{"v1",       5,           oldZip.size(),       Sha256(oldZip),
                               old.size(), Sha256(old), ReferenceMd5Hex(old)};
  WriteTextFile(
      out_ + "/" + kSig,
      StatementText(five, TReleaseSigner(Key("v1").pair.privateKeyPem).Sign(StatementBody(five))));

  std::vector<std::string> args = NewSeries();
  args.insert(args.end(), v1.begin(), v1.end());
  const std::string build = NoiseOf(5000, 3);
  const TRunResult r = PublishSigned(Input("a.exe", build), args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const TServed served = Served(out_);
  // The new series begins at 6, one above the version-1 statement's serial 5.
  EXPECT_EQ(served.meta.serial, 6u);
  // The rewritten statement verifies under the v1 key alone and carries the same serial and
  // archive hash as the metadata.
  const TReleaseStatement statement = VerifyStatement(ReadTextFile(out_ + "/" + kSig), v1Keys);
  EXPECT_EQ(statement.serial, 6u);
  EXPECT_EQ(statement.archiveSha256, served.meta.archiveSha256);
  EXPECT_EQ(statement.entrySha256, Sha256(build));
  EXPECT_EQ(statement.entryMd5, ReadTextFile(out_ + "/" + kMd5));
  // --check with the version-1 public key instead of a state checks the folder as such an updater
  // would.
  EXPECT_EQ(
      Publish({"--check", "--key-pub", Key("v1").publicPath, "--key-id", "v1", out_}).exitCode, 0);

  // Without the version-1 key the statement would describe the wrong archive: it goes.
  const TRunResult without = PublishSigned(Input("b.exe", NoiseOf(5000, 4)));
  ASSERT_EQ(without.exitCode, 0) << without.err;
  EXPECT_NE(without.err.find("removed the stale"), std::string::npos) << without.err;
  EXPECT_FALSE(std::filesystem::exists(out_ + "/" + kSig));
  EXPECT_EQ(Served(out_).meta.serial, 7u);
}

TEST_F(PublishSignedReleaseTest, AFailedLastRenamePutsTheServedFilesBack) {
  const std::vector<std::string> v1 = {"--v1-key", Key("v1").privatePath, "--v1-key-id", "v1"};
  std::vector<std::string> args = NewSeries();
  args.insert(args.end(), v1.begin(), v1.end());
  ASSERT_EQ(PublishSigned(Input("old.exe", TextOf(6000)), args).exitCode, 0);
  // The served MD5 file becomes a directory with an entry in it. Renaming a file over a non-empty
  // directory fails, so the publish fails at its last rename.
  std::filesystem::remove(out_ + "/" + kMd5);
  std::filesystem::create_directories(out_ + "/" + kMd5 + "/blocker");
  const std::map<std::string, std::string> before = Snapshot(out_);
  // The v1 options are given again, so this run also writes a version-1 statement, as the first
  // one did.
  const TRunResult r = PublishSigned(Input("new.exe", NoiseOf(5000, 12)), v1);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("previous files are unchanged"), std::string::npos) << r.err;
  // The new archive under its own name may stay; nothing names it.
  std::map<std::string, std::string> after = Snapshot(out_);
  // Content archives that were not there before are erased from after; every other file must match
  // the earlier snapshot.
  for (const std::string& name : ContentArchives(scratch_.List(out_))) {
    if (!before.contains(name)) after.erase(name);
  }
  EXPECT_EQ(after, before);
}

// Each fault the signed check must name, made from a good release by changing one thing.
// Builds of the updater travel in the archive, listed in the signed metadata, only when their own
// root keys lead to the release: a build without keys, or with roots, a key set or a floor that
// would refuse it, would lock out every user who installed it.
TEST_F(PublishSignedReleaseTest, UpdaterBuildsShipOnlyWhenTheyVerifyTheRelease) {
  // The publisher reads an updater's anchor out of its bytes, so any bytes around it will do.
  auto updaterBuild = [this](const std::string& name, const TTrustAnchor& anchor) {
    // The length arguments keep the embedded NUL bytes that the C-string constructor would stop
    // at; the anchor text sits between the two runs of bytes.
    return Input(name, std::string("MZ\x90\0code\0", 10) + TrustAnchorText(anchor) +
                           std::string("\0more", 5));
  };
  // Both builds carry the fixture's Anchor unchanged.
  const std::string windows = updaterBuild("windows.exe", Anchor());
  const std::string linux = updaterBuild("linux", Anchor());
  // A new series under keySet1_, given explicitly, with two --updater options, the Windows one
  // first.
  const TRunResult published =
      PublishSigned(Input("a.exe", TextOf(5000)),
                    {"--new-series", "--keyset", keySet1_, "--updater", "windows-i686=" + windows,
                     "--updater", "linux-x86_64=" + linux});
  ASSERT_EQ(published.exitCode, 0) << published.err;
  const TServed served = Served(out_);
  ASSERT_EQ(served.meta.updaters.size(), 2u);
  // The metadata lists builds by platform name, linux-x86_64 before windows-i686, even though
  // Windows was given first.
  const std::vector<std::pair<std::string, std::string>> builds = {{"linux-x86_64", linux},
                                                                   {"windows-i686", windows}};
  for (size_t i = 0; i < builds.size(); ++i) {
    const TUpdaterBuild& listed = served.meta.updaters[i];
    const std::string bytes = ReadTextFile(builds[i].second);
    EXPECT_EQ(listed.platform, builds[i].first);
    EXPECT_EQ(listed.size, bytes.size());
    EXPECT_EQ(listed.sha256, Sha256(bytes));
    // unzip -p writes the named entry to stdout, which must equal the build byte for byte.
    const TRunResult unzipped = RunProgram(
        "/usr/bin/unzip", {"-p", out_ + "/" + ReleaseArchiveName(served.meta.archiveSha256),
                           UpdaterEntryName(listed.platform)});
    EXPECT_TRUE(unzipped.out == bytes) << listed.platform;
  }
  EXPECT_EQ(Publish({"--check", "--state", state_, out_}).exitCode, 0);

  TTrustAnchor otherRoots = Anchor();
  // The id root-a kept but with root-c's key and a threshold of 1, so these roots cannot verify
  // keyset 1.
  otherRoots.roots = {{"root-a", Key("root-c").pair.publicKeyPem}};
  otherRoots.threshold = 1;
  TTrustAnchor floorAbove = Anchor();
  // A floor of 100 lies above the serial this publish would take.
  floorAbove.minSerial = 100;
  TTrustAnchor laterKeySet = Anchor();
  // An anchor already at key set 2 refuses a release still under key set 1.
  laterKeySet.keySetVersion = 2;
  const struct {
    std::string file;
    std::string reason;
  } refused[] = {
      {Input("plain.exe", "MZ an updater built without root keys"), "carries no root keys"},
      {updaterBuild("other-roots.exe", otherRoots), "would refuse this release"},
      {updaterBuild("floor.exe", floorAbove), "would refuse this release"},
      {updaterBuild("later.exe", laterKeySet), "would refuse this release"},
  };
  const std::map<std::string, std::string> before = Snapshot(out_);
  for (const auto& c : refused) {
    // Each refusal must name the platform and its reason; the folder is compared once, after all
    // runs.
    ExpectRefusedNaming(
        PublishSigned(Input("b.exe", TextOf(6000)), {"--updater", "windows-x86_64=" + c.file}),
        {"the updater for windows-x86_64", c.reason});
  }
  // Malformed --updater values: an uppercase platform, one platform given twice, and no "=". Only
  // a nonzero exit is required, not a specific code.
  for (const auto& [args, reason] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--updater", "Windows=" + windows}, "a platform is"},
           {{"--updater", "a=" + windows, "--updater", "a=" + linux}, "given twice"},
           {{"--updater", "a"}, "PLATFORM=FILE"}}) {
    const TRunResult r = PublishSigned(Input("b.exe", TextOf(6000)), args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
  }
  EXPECT_EQ(Snapshot(out_), before);
}

TEST_F(PublishSignedReleaseTest, CheckNamesEachFaultOfTheSignedRelease) {
  ASSERT_EQ(PublishSigned(Input("a.exe", TextOf(8000)), NewSeries()).exitCode, 0);
  // Metadata of serial 1 is kept; after the second publish the state is at 2, which the
  // older-serial case relies on.
  const std::string firstMeta = ReadTextFile(out_ + "/" + kMeta);
  ASSERT_EQ(PublishSigned(Input("b.exe", TextOf(9000))).exitCode, 0);
  const TServed good = Served(out_);
  const std::string archive = ReleaseArchiveName(good.meta.archiveSha256);
  TReleaseMeta expired = good.meta;
  // Ten seconds in the past, re-signed with both release keys so that the expiry is the only
  // fault.
  expired.expires = UtcNow() - 10;
  TReleaseMeta resized = good.meta;
  // One byte more than the entry holds, re-signed so that only the size mismatch is found.
  resized.entrySize += 1;
  const std::string folder = root_ + "/good";
  std::filesystem::copy(out_, folder);

  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> content;  // none: removed
    std::vector<std::string> reasons;
  };
  // Each case rewrites or removes one file of the good copy; the metadata cases re-sign properly
  // except the one-key case, so each fault is found alone.
  const std::vector<Case> cases = {
      {"key set missing", "keyset.1", std::nullopt, {"keyset.1 is missing"}},
      {"archive missing", archive, std::nullopt, {archive}},
      {"update.md5 of another build", kMd5, ReferenceMd5Hex("other"), {"has MD5"}},
      {"one release key's signature",
       kMeta,
       SignedMeta(good.meta, {"rel-a"}),
       {"release threshold of keyset 1"}},
      {"expired", kMeta, SignedMeta(expired, {"rel-a", "rel-b"}), {"expired at"}},
      {"entry size wrong", kMeta, SignedMeta(resized, {"rel-a", "rel-b"}), {"entry-size"}},
      {"older serial than the state's", kMeta, firstMeta, {"serial 1 is below 2"}},
      {"metadata missing", kMeta, std::nullopt, {"is missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(out_);
    std::filesystem::copy(folder, out_);
    // Content given: write it; none: remove the file.
    if (c.content) {
      WriteTextFile(out_ + "/" + c.file, *c.content);
    } else {
      std::filesystem::remove(out_ + "/" + c.file);
    }
    // Checked with the state, so the replayed serial 1 is compared against the state's 2.
    ExpectRefusedNaming(Publish({"--check", "--state", state_, out_}), c.reasons);
  }
}

}  // namespace
}  // namespace lumen::test
