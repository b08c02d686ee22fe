// The configure-time reading of LUMEN_ROOT_KEYS and its threshold: good keys become the generated
// source that builds them in, as the anchor text the updater and the publisher read; every
// malformed value stops the configuration with its reason, and nothing is generated. And a
// configuration without root keys stops unless unsigned updates are asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "release/key_set.h"
#include "release/signer.h"
#include "release/trust_anchor.h"
#include "tests/support/scratch_dir.h"

namespace lumen::test {
namespace {

// status stays -1 unless the command exited normally, so a killed cmake never reads as success.
struct TConfigureRun {
  int status = -1;
  std::string output;
};

// Reads the whole output until fread returns 0. The pclose deleter closes the pipe if an append
// throws. On the normal path release() hands the pointer over first, so the explicit pclose can
// return the exit status that the deleter would discard, and the pipe is not closed twice.
TConfigureRun RunCommand(const std::string& command) {
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) throw std::runtime_error("cannot run cmake");
  TConfigureRun run;
  char buffer[4096];
  while (const size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
    run.output.append(buffer, got);
  }
  const int status = ::pclose(pipe.release());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs the key reader of the build on `spec` in script mode, with relative files taken from `work`.
TConfigureRun ReadKeys(const ScratchDir& work, const std::string& spec,
                       const std::string& threshold = "1") {
  // Arguments in order: spec, threshold, key set version 3, minimum serial 12, the folder for
  // relative key files, and the output file. The spec sits in a bracket argument, so CMake takes
  // it literally, with no escapes or variable references evaluated.
  WriteTextFile(work / "run.cmake",
                "cmake_minimum_required(VERSION 3.25)\n"
                "include(\"" LUMEN_SOURCE_DIR
                "/app/root_keys.cmake\")\n"
                "lumen_root_keys_source([==[" +
                    spec + "]==] \"" + threshold + "\" 3 12 \"" + work.Path() + "\" \"" +
                    work / "keys.cpp" + "\")\n");
  // CMake writes its messages to stderr; 2>&1 folds them into the captured output where the
  // refusal reasons are searched.
  return RunCommand("cmake -P '" + work / "run.cmake" + "' 2>&1");
}

// CMake wraps its messages; words are compared with single spaces between them.
std::string Words(const std::string& text) {
  // Collapses each run of spaces and newlines into one space and drops leading ones, e.g. "key
  // id\n  'r'" becomes "key id 'r'". One trailing space can remain.
  std::string words;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (!space) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  return words;
}

class RootKeysConfig : public ::testing::Test {
 protected:
  // The first pair also keeps its private key, which the PrivateKey refusal case points at; the
  // second key is written only as public.
  void SetUp() override {
    const TKeyPairPem first = GenerateP256KeyPair();
    WriteTextFile(work / "first.pub.pem", first.publicKeyPem);
    WriteTextFile(work / "first.key.pem", first.privateKeyPem);
    secondPem = GenerateP256KeyPair().publicKeyPem;
    WriteTextFile(work / "second.pub.pem", secondPem);
    firstPem = first.publicKeyPem;
  }

  ScratchDir work;
  std::string firstPem;
  std::string secondPem;
};

// The spec mixes a name relative to work with an absolute path, and threshold 2 equals the key
// count. Roots must come back in spec order, with keys compared through PublicKeyBase64 rather
// than as PEM text.
TEST_F(RootKeysConfig, KeysBecomeTheAnchorTextTheUpdaterReads) {
  const TConfigureRun run =
      ReadKeys(work, "release-1=first.pub.pem;r2.b_c=" + work / "second.pub.pem", "2");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string source = ReadTextFile(work / "keys.cpp");
  const size_t begin = source.find("R\"lumenanchor(");
  const size_t end = source.find(")lumenanchor\"");
  ASSERT_NE(begin, std::string::npos) << source;
  ASSERT_NE(end, std::string::npos) << source;
  // Skips the 14-character opening delimiter, so the substring is exactly the raw string's
  // contents.
  const size_t textStart = begin + std::string_view("R\"lumenanchor(").size();
  const TTrustAnchor anchor = ParseTrustAnchorText(source.substr(textStart, end - textStart));
  EXPECT_EQ(anchor.threshold, 2u);
  EXPECT_EQ(anchor.keySetVersion, 3u);
  EXPECT_EQ(anchor.minSerial, 12u);
  ASSERT_EQ(anchor.roots.size(), 2u);
  EXPECT_EQ(anchor.roots[0].id, "release-1");
  EXPECT_EQ(PublicKeyBase64(anchor.roots[0].publicKeyPem), PublicKeyBase64(firstPem));
  EXPECT_EQ(anchor.roots[1].id, "r2.b_c");
  EXPECT_EQ(PublicKeyBase64(anchor.roots[1].publicKeyPem), PublicKeyBase64(secondPem));
}

// An empty spec is accepted here even with the default threshold 1; refusing a build with no root
// keys is the whole project's check below.
TEST_F(RootKeysConfig, NoKeysBuildAnEmptyList) {
  const TConfigureRun run = ReadKeys(work, "");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(ReadTextFile(work / "keys.cpp").find("return {};"), std::string::npos);
}

struct BadKeys {
  const char* name;
  std::string spec;
  std::string reason;  // a part of the message
  std::string threshold = "1";
};

void PrintTo(const BadKeys& c, std::ostream* os) {
  *os << c.name;
}

class RootKeysConfigRefusal : public RootKeysConfig,
                              public ::testing::WithParamInterface<BadKeys> {};

TEST_P(RootKeysConfigRefusal, StopsTheConfigurationWithTheReason) {
  const BadKeys& c = GetParam();
  // Every case gets the same malformed files, whichever one its spec names.
  WriteTextFile(work / "trailing.pem", firstPem + "extra\n");
  WriteTextFile(work / "two.pem", firstPem + firstPem);
  const std::string p384 =
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 | "
      "openssl pkey -pubout -out '" +
      work / "p384.pem" + "'";
  // The pipeline's status is that of its last command, the public-key export.
  ASSERT_EQ(std::system(p384.c_str()), 0);
  const TConfigureRun run = ReadKeys(work, c.spec, c.threshold);
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(Words(run.output).find(c.reason), std::string::npos) << run.output;
  // A refusal must leave no generated source at all.
  EXPECT_FALSE(std::filesystem::exists(work / "keys.cpp"));
}

// Each reason is matched as a substring of the word-normalised output. Ids must be nonempty and
// lower-case, must not start with a dot, and may not run to 33 characters.
INSTANTIATE_TEST_SUITE_P(
    Values, RootKeysConfigRefusal,
    ::testing::Values(
        BadKeys{"NoEqualsSign", "first.pub.pem", "is not ID=FILE"},
        BadKeys{"EmptyId", "=first.pub.pem", "key id ''"},
        BadKeys{"UpperCaseId", "Release=first.pub.pem", "key id 'Release'"},
        BadKeys{"IdStartsWithADot", ".r=first.pub.pem", "key id '.r'"},
        BadKeys{"IdOf33Characters", std::string(33, 'a') + "=first.pub.pem",
                "key id '" + std::string(33, 'a') + "'"},
        BadKeys{"SameIdTwice", "r=first.pub.pem;r=second.pub.pem", "'r' is given twice"},
        BadKeys{"MissingFile", "r=missing.pem", "does not exist"},
        BadKeys{"PrivateKey", "r=first.key.pem", "is not one PEM public key"},
        BadKeys{"TextAfterTheKey", "r=trailing.pem", "is not one PEM public key"},
        BadKeys{"TwoKeysInOneFile", "r=two.pem", "is not one PEM public key"},
        BadKeys{"KeyOnAnotherCurve", "r=p384.pem", "is not a P-256 (prime256v1) public key"},
        BadKeys{"ThresholdZero", "r=first.pub.pem", "0 is not between 1 and the 1 root keys", "0"},
        BadKeys{"ThresholdAboveTheKeys", "r=first.pub.pem;s=second.pub.pem",
                "3 is not between 1 and the 2 root keys", "3"},
        BadKeys{"ThresholdNotANumber", "r=first.pub.pem", "the threshold 'two' is not", "two"}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole project configured without root keys: it stops at once and names what to give, unless
// unsigned updates are asked for; the old single-key variable is refused with the way forward.
TEST(ProjectConfig, WithoutRootKeysItStopsUnlessUnsignedIsAskedFor) {
  struct Case {
    const char* options;
    const char* reason;
  };
  const Case cases[] = {
      {"", "LUMEN_ROOT_KEYS is empty"},
      {"-DLUMEN_ALLOW_UNSIGNED=OFF", "-DLUMEN_ALLOW_UNSIGNED=ON"},
      {"-DLUMEN_ALLOW_UNSIGNED=ON -DLUMEN_RELEASE_KEYS=a=b.pem",
       "LUMEN_RELEASE_KEYS is no longer read"},
  };
  for (const Case& c : cases) {
    ScratchDir build;
    // Each case configures the whole project in a fresh build folder. Options are left unquoted so
    // the shell splits them into separate -D arguments; the third case shows the old variable is
    // refused even with unsigned updates allowed.
    const TConfigureRun run = RunCommand("cmake -S '" LUMEN_SOURCE_DIR "' -B '" + build.Path() +
                                         "' " + c.options + " 2>&1");
    EXPECT_NE(run.status, 0) << c.options;
    EXPECT_NE(Words(run.output).find(c.reason), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace lumen::test
