// The updater builds a release lists and the trust anchor an updater build carries: both written
// and read back unchanged, refused when out of shape, and the anchor found in a program's bytes as
// a publisher meets them, among other data and at most once.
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

TUpdaterBuild Build(std::string platform, uint64_t size, uint8_t fill) {
  TUpdaterBuild build{std::move(platform), size, {}};
  build.sha256.fill(fill);
  return build;
}

// Release metadata as published, with `updaterLines` in place of the updater lines.
std::string MetaWithUpdaterLines(const std::string& updaterLines) {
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
  EXPECT_NE(parsed.body.find("updater windows-i686 99 0101"), std::string::npos) << parsed.body;
  EXPECT_EQ(UpdaterEntryName("windows-i686"), "updater/windows-i686/lumen-updater.exe");
  EXPECT_EQ(UpdaterEntryName("linux-x86_64"), "updater/linux-x86_64/lumen-updater");
}

struct BadUpdaterLines {
  const char* name;
  std::string lines;
  std::string reason;
};

void PrintTo(const BadUpdaterLines& c, std::ostream* os) {
  *os << c.name;
}

class UpdaterBuildRefusal : public ::testing::TestWithParam<BadUpdaterLines> {};

const std::string kHash(64, 'a');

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

TTrustAnchor TwoRootAnchor() {
  TTrustAnchor anchor;
  anchor.roots = {MakeTestKey("root-a").Public(), MakeTestKey("root-b").Public()};
  anchor.threshold = 2;
  anchor.keySetVersion = 4;
  anchor.minSerial = 17;
  return anchor;
}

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

  const std::string code(
      "\x7F"
      "ELF\x01\x02 code lumen-courier-anchor",
      25);
  const std::optional<TTrustAnchor> found = FindTrustAnchor(ProgramBytes({code, text, "more"}));
  ASSERT_TRUE(found.has_value());
  ExpectSameAnchor(*found, anchor);
  EXPECT_FALSE(FindTrustAnchor(ProgramBytes({code, "more"})).has_value());
}

TEST(TrustAnchor, RefusesAProgramWhoseAnchorIsNotOneWholeTextOrSaysTwoThings) {
  const TTrustAnchor anchor = TwoRootAnchor();
  const std::string text = TrustAnchorText(anchor);
  ExpectSameAnchor(*FindTrustAnchor(ProgramBytes({text, "debug information", text})), anchor);

  TTrustAnchor otherSerial = anchor;
  otherSerial.minSerial = 18;
  std::string thresholdAboveRoots = text;
  thresholdAboveRoots.replace(thresholdAboveRoots.find("root-threshold 2"), 16, "root-threshold 3");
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
