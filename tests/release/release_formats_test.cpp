// The updater builds and the rollout share a release lists, and the trust anchor an updater build
// carries: each written and read back unchanged, refused when out of shape, and the anchor found in
// a program's bytes as a publisher meets them, among other data and at most once.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "release/release_meta.h"
#include "release/signer.h"
#include "release/text_fields.h"
#include "release/trust_anchor.h"
#include "tests/support/signed_release.h"

namespace lumen::test {
namespace {

// Every byte of the digest is `fill`, so 0x01 shows up in the body as the hex "0101…", which the
// test below searches for.
TUpdaterBuild Build(std::string platform, uint64_t size, uint8_t fill) {
  TUpdaterBuild build{std::move(platform), size, {}};
  build.sha256.fill(fill);
  return build;
}

// Release metadata as published, with `updaterLines` in place of the updater lines.
std::string MetaWithUpdaterLines(const std::string& updaterLines) {
  // The updater lines are put in after signing, right before the first "signature " line, so the
  // signature does not cover them. Each refusal case checks only the message it expects.
  TTestPublisher publisher;
  const TReleaseMeta fields = publisher.Describe("archive", "program", 1);
  const std::string plain = publisher.Sign(fields);
  const size_t signature = plain.find("signature ");
  return plain.substr(0, signature) + updaterLines + plain.substr(signature);
}

TEST(UpdaterBuilds, AreSignedWithTheReleaseAndReadBack) {
  TTestPublisher publisher;
  TReleaseMeta fields = publisher.Describe("archive", "program", 7);
  fields.updaters = {Build("linux-x86_64", 1234, 0xAB), Build("windows-i686", 99, 0x01)};
  const TSignedReleaseMeta parsed = ParseReleaseMeta(publisher.Sign(fields));
  EXPECT_EQ(parsed.fields.updaters, fields.updaters);
  // An updater line holds the platform, the size and the hex digest, separated by single spaces.
  EXPECT_NE(parsed.body.find("updater windows-i686 99 0101"), std::string::npos) << parsed.body;
  // The windows platform's entry name ends in ".exe"; the linux one has no extension.
  EXPECT_EQ(UpdaterEntryName("windows-i686"), "updater/windows-i686/lumen-updater.exe");
  EXPECT_EQ(UpdaterEntryName("linux-x86_64"), "updater/linux-x86_64/lumen-updater");
}

struct BadUpdaterLines {
  const char* name;
  std::string lines;
  std::string reason;
};

// gtest uses this PrintTo for the parameter type, so failure output shows only the case name.
void PrintTo(const BadUpdaterLines& c, std::ostream* os) {
  *os << c.name;
}

class UpdaterBuildRefusal : public ::testing::TestWithParam<BadUpdaterLines> {};

// 64 lowercase hex digits, a well-formed SHA-256, so each case breaks only the part it names.
const std::string kHash(64, 'a');

// Lines for platforms p0, p1, …, each of size 1 with kHash; a count of kMaxUpdaterBuilds + 1 goes
// one over the limit.
std::string ManyUpdaterLines(size_t count) {
  std::string lines;
  for (size_t i = 0; i < count; ++i)
    lines += "updater p" + std::to_string(i) + " 1 " + kHash + "\n";
  return lines;
}

TEST_P(UpdaterBuildRefusal, RefusesTheMetadata) {
  try {
    ParseReleaseMeta(MetaWithUpdaterLines(GetParam().lines));
    FAIL() << "accepted";
  } catch (const EReleaseRefused& e) {
    EXPECT_NE(e.Message().find(GetParam().reason), std::string::npos) << e.Message();
  }
}

// The lambda names each instance after param.name, so the names must stay distinct and be valid
// test-name identifiers. OutOfOrder shows platforms must come in ascending order: windows-i686
// before linux-x86_64 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterBuildRefusal,
    ::testing::Values(
        BadUpdaterLines{
            "OutOfOrder",
            "updater windows-i686 1 " + kHash + "\nupdater linux-x86_64 1 " + kHash + "\n",
            "ascending"},
        BadUpdaterLines{"Twice", "updater a 1 " + kHash + "\nupdater a 2 " + kHash + "\n",
                        "distinct"},
        BadUpdaterLines{"UpperCasePlatform", "updater Linux 1 " + kHash + "\n", "platform"},
        BadUpdaterLines{"PathInPlatform", "updater ../x 1 " + kHash + "\n", "platform"},
        BadUpdaterLines{"EmptyBuild", "updater a 0 " + kHash + "\n", "size"},
        BadUpdaterLines{"ShortHash", "updater a 1 abc\n", "SHA-256"},
        BadUpdaterLines{"MissingHash", "updater a 1\n", "3 values"},
        BadUpdaterLines{"TooMany", ManyUpdaterLines(kMaxUpdaterBuilds + 1), "more than"}),
    [](const auto& info) { return std::string(info.param.name); });

// A full release must stay the text updaters built before shares read, and every share one text.
TEST(RolloutShare, IsWrittenOnlyBelowAFullReleaseAndReadBack) {
  TTestPublisher publisher;
  TReleaseMeta fields = publisher.Describe("archive", "program", 3);
  fields.updaters = {Build("linux-x86_64", 10, 0x11)};
  // Describe leaves the share at a full release, whose body carries no rollout line at all.
  const std::string full = ReleaseMetaBody(fields);
  EXPECT_EQ(full.find("rollout"), std::string::npos) << full;
  const std::string md5Line = "entry-md5 " + fields.entryMd5 + "\n";
  // Each share from 0 to 99 adds one line "rollout N" right after the entry-md5 line; 100 adds
  // nothing, so its body equals full.
  for (const uint32_t percent : {0u, 1u, 30u, 99u, 100u}) {
    SCOPED_TRACE(percent);
    fields.rolloutPercent = percent;
    const TSignedReleaseMeta parsed = ParseReleaseMeta(publisher.Sign(fields));
    EXPECT_EQ(parsed.fields.rolloutPercent, percent);
    EXPECT_EQ(parsed.fields.updaters, fields.updaters);
    const std::string line = percent < 100 ? "rollout " + std::to_string(percent) + "\n" : "";
    // Copies full and inserts the line after entry-md5, e.g. "rollout 30\n" at 30; at 100 it
    // inserts the empty string.
    EXPECT_EQ(parsed.body, std::string(full).insert(full.find(md5Line) + md5Line.size(), line));
  }
  fields.rolloutPercent = 101;
  // 101 is refused when writing, before any text exists.
  EXPECT_THROW(ReleaseMetaBody(fields), EReleaseRefused);
}

struct BadRolloutLine {
  const char* name;
  std::string from;  // replaced in a release at 30% with one updater build
  std::string to;
  std::string reason;
};

void PrintTo(const BadRolloutLine& c, std::ostream* os) {
  *os << c.name;
}

class RolloutShareRefusal : public ::testing::TestWithParam<BadRolloutLine> {};

TEST_P(RolloutShareRefusal, RefusesTheMetadata) {
  TTestPublisher publisher;
  TReleaseMeta fields = publisher.Describe("archive", "program", 1);
  fields.rolloutPercent = 30;
  fields.updaters = {Build("linux-x86_64", 10, 0x11)};
  std::string text = publisher.Sign(fields);
  const size_t at = text.find(GetParam().from);
  ASSERT_NE(at, std::string::npos);
  // Replaces the first occurrence only, after signing, so the signature no longer covers the edit.
  text.replace(at, GetParam().from.size(), GetParam().to);
  try {
    ParseReleaseMeta(text);
    FAIL() << "accepted";
  } catch (const EReleaseRefused& e) {
    EXPECT_NE(e.Message().find(GetParam().reason), std::string::npos) << e.Message();
  }
}

// The part of the message shared by every refused rollout value.
const std::string kShareNote = "of the release metadata: the rollout is not a whole number from 0";
// The updater line of Build("linux-x86_64", 10, 0x11): the byte 0x11 repeated 32 times gives 64
// '1' digits.
const std::string kUpdaterLine = "updater linux-x86_64 10 " + std::string(64, '1') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RolloutShareRefusal,
    ::testing::Values(
        BadRolloutLine{"Full", "rollout 30\n", "rollout 100\n", "line 10 " + kShareNote},
        BadRolloutLine{"AboveFull", "rollout 30\n", "rollout 250\n", kShareNote},
        BadRolloutLine{"LeadingZero", "rollout 30\n", "rollout 030\n", kShareNote},
        BadRolloutLine{"Negative", "rollout 30\n", "rollout -1\n", kShareNote},
        BadRolloutLine{"PercentSign", "rollout 30\n", "rollout 30%\n", kShareNote},
        BadRolloutLine{"Empty", "rollout 30\n", "rollout \n", "1 value"},
        BadRolloutLine{"TwoSpaces", "rollout 30\n", "rollout  30\n", "1 value"},
        BadRolloutLine{"Twice", "rollout 30\n", "rollout 30\nrollout 30\n",
                       "line 11 of the release metadata: expected the field \"signature\""},
        BadRolloutLine{"AfterTheUpdaters", "rollout 30\n" + kUpdaterLine,
                       kUpdaterLine + "rollout 30\n",
                       "line 11 of the release metadata: expected the field \"signature\""},
        BadRolloutLine{"BeforeTheEntryMd5", "entry-md5 ", "rollout 30\nentry-md5 ",
                       "expected the field \"entry-md5\", found \"rollout\""},
        BadRolloutLine{"UpperCase", "rollout 30\n", "Rollout 30\n", "found \"Rollout\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixed values in every field, so a change in any anchor field shows up in ExpectSameAnchor.
TTrustAnchor TwoRootAnchor() {
  TTrustAnchor anchor;
  anchor.roots = {MakeTestKey("root-a").Public(), MakeTestKey("root-b").Public()};
  anchor.threshold = 2;
  anchor.keySetVersion = 4;
  anchor.minSerial = 17;
  return anchor;
}

// Keys are compared through PublicKeyBase64 of each PEM, not as PEM strings. The ASSERT on size
// stops the loop from indexing past the shorter list.
void ExpectSameAnchor(const TTrustAnchor& got, const TTrustAnchor& want) {
  EXPECT_EQ(got.threshold, want.threshold);
  EXPECT_EQ(got.keySetVersion, want.keySetVersion);
  EXPECT_EQ(got.minSerial, want.minSerial);
  ASSERT_EQ(got.roots.size(), want.roots.size());
  for (size_t i = 0; i < got.roots.size(); ++i) {
    EXPECT_EQ(got.roots[i].id, want.roots[i].id);
    EXPECT_EQ(PublicKeyBase64(got.roots[i].publicKeyPem),
              PublicKeyBase64(want.roots[i].publicKeyPem));
  }
}

// Each part is followed by a NUL byte, the way strings sit in a program: {"ab", "c"} gives 'a',
// 'b', 0, 'c', 0.
std::vector<uint8_t> ProgramBytes(const std::vector<std::string>& parts) {
  std::vector<uint8_t> bytes;
  for (const std::string& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
    bytes.push_back(0);
  }
  return bytes;
}

TEST(TrustAnchor, IsFoundInAProgramsBytesAsWritten) {
  const TTrustAnchor anchor = TwoRootAnchor();
  const std::string text = TrustAnchorText(anchor);
  ExpectSameAnchor(ParseTrustAnchorText(text), anchor);

  // The literal is split after "\x7F" because a hex escape takes every hex digit that follows, and
  // E is one. The length 25 ends the bytes after "lumen-courier", so the code holds the start of
  // that name but not "lumen-courier-anchor".
  const std::string code(
      "\x7F"
      "ELF\x01\x02 code lumen-courier-anchor",
      25);
  // The anchor sits between other NUL-ended data and must still be found and parsed whole.
  const std::optional<TTrustAnchor> found = FindTrustAnchor(ProgramBytes({code, text, "more"}));
  ASSERT_TRUE(found.has_value());
  ExpectSameAnchor(*found, anchor);
  // Bytes with no anchor text give nullopt rather than a refusal.
  EXPECT_FALSE(FindTrustAnchor(ProgramBytes({code, "more"})).has_value());
}

TEST(TrustAnchor, RefusesAProgramWhoseAnchorIsNotOneWholeTextOrSaysTwoThings) {
  const TTrustAnchor anchor = TwoRootAnchor();
  const std::string text = TrustAnchorText(anchor);
  // Two identical copies with other data between them count as one anchor.
  ExpectSameAnchor(*FindTrustAnchor(ProgramBytes({text, "debug information", text})), anchor);

  TTrustAnchor otherSerial = anchor;
  otherSerial.minSerial = 18;
  std::string thresholdAboveRoots = text;
  // 16 is the length of "root-threshold 2", so only the digit changes.
  thresholdAboveRoots.replace(thresholdAboveRoots.find("root-threshold 2"), 16, "root-threshold 3");
  // The cases are two copies that differ in minSerial, the text without its NUL, text added before
  // the NUL, a threshold above the root count, and a text cut before the "root root-a" line. Each
  // must throw with its given reason.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {ProgramBytes({text, TrustAnchorText(otherSerial)}), "they differ"},
      {std::vector<uint8_t>(text.begin(), text.end()), "does not end"},
      {ProgramBytes({text + "end\n"}), "nothing may follow"},
      {ProgramBytes({thresholdAboveRoots}), "above the 2 root keys"},
      {ProgramBytes({text.substr(0, text.find("root root-a"))}), "missing"},
  };
  for (const auto& [bytes, reason] : cases) {
    try {
      FindTrustAnchor(bytes);
      ADD_FAILURE() << "accepted, expected: " << reason;
    } catch (const EReleaseRefused& e) {
      EXPECT_NE(e.Message().find(reason), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
}  // namespace lumen::test
