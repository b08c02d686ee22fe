// The updater program built with root keys, as a person uses it: a release signed under a key set
// of those roots is offered, installed and recorded; a release without metadata, or metadata that
// has expired by the clock of the user's machine, is refused with the warning while the running
// program is left alone. A publisher finds the signed build's root keys in its bytes. A release
// that carries a build of the updater replaces the updater too, and a kill at any rename leaves a
// working updater and a whole program.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/crypto.h"
#include "release/release_meta.h"
#include "release/trust_anchor.h"
#include "release/trust_state.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/signed_release.h"
#include "tests/support/zip_builder.h"
#include "updater_program.h"

namespace lumen::gui {
namespace {

using namespace std::chrono_literals;

inline constexpr const char* kMetaPath = "/quorvale/Lumen_Courier.release";
inline constexpr const char* kKeySetPath = "/quorvale/keyset.1";

class SignedUpdaterProgramTest : public UpdaterProgramTest {
 protected:
  void SetUp() override {
    UpdaterProgramTest::SetUp();
    if (IsSkipped()) return;
    std::filesystem::copy_file(LUMEN_E2E_SIGNED_UPDATER, dir_ / "lumen-updater",
                               std::filesystem::copy_options::overwrite_existing);
    test::ZipBuilder zip;
    zip.AddDeflated("Lumen_Courier.exe", newBuild);
    const test::Bytes bytes = zip.Build().bytes;
    release = publisher.Release(std::string(bytes.begin(), bytes.end()), newBuild, 3);
    archivePath = "/quorvale/" + release.archiveName;
    server.Serve(kDigestPath, release.digest, "text/plain");
    server.Serve(archivePath, release.archive, "application/zip");
    server.Serve(kKeySetPath, publisher.KeySet(1), "text/plain");
  }

  // Runs the check with the old program open and expects the warning, nothing fetched beyond the
  // metadata and the key set, the old program left running.
  void ExpectCheckRefused(const std::vector<std::string>& prefix) {
    ChildProcess companion({dir_ / "Lumen_Courier.exe"}, Display(), dir_.Path());
    x_->WaitFor(kCompanionTitle);
    auto updater = StartUpdater(prefix);
    const unsigned long window = x_->WaitFor(kSignedWindowTitle);
    ASSERT_NO_FATAL_FAILURE(CheckAndExpect(window, kAttention));

    EXPECT_FALSE(x_->Find(kAttention).has_value()) << "a second box followed the warning";
    EXPECT_FALSE(companion.WaitExit(2s).has_value()) << "the running program was closed";
    EXPECT_EQ(server.Requests(kMetaPath), 1);
    EXPECT_EQ(server.Requests(archivePath), 0);
    EXPECT_EQ(test::ReadTextFile(dir_ / "Lumen_Courier.exe"), oldBuild);
    EXPECT_FALSE(std::filesystem::exists(stateFile));
    x_->RequestClose(window);
    EXPECT_EQ(updater->WaitExit(), 0) << "the updater did not end";
  }

  // The publisher of this build tree: the root key the test build of the updater was configured
  // with, and a release key made for the run.
  const test::TTestPublisher publisher{
      {{test::TestKeyFromPem("e2e-root", test::ReadTextFile(LUMEN_E2E_ROOT_KEY))},
       1,
       {test::MakeTestKey("e2e-release")},
       1,
       0}};
  const std::string oldBuild = test::ReadTextFile(LUMEN_SAMPLE_V1);
  const std::string newBuild = test::ReadTextFile(LUMEN_SAMPLE_V2);
  const std::string stateFile = TrustStatePath(dir_ / "Lumen_Courier.exe");
  test::TSignedRelease release;
  std::string archivePath;
  ReleaseServer server;
};

// What a publisher reads out of a build before shipping it: the signed build's own root key and
// threshold, and nothing in a build without keys.
TEST(UpdaterBuildAnchor, IsFoundInTheProgramsBytes) {
  auto bytesOf = [](const char* path) {
    const std::string text = test::ReadTextFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  const std::optional<TTrustAnchor> anchor = FindTrustAnchor(bytesOf(LUMEN_E2E_SIGNED_UPDATER));
  ASSERT_TRUE(anchor.has_value());
  ASSERT_EQ(anchor->roots.size(), 1u);
  EXPECT_EQ(anchor->roots[0].id, "e2e-root");
  const test::TTestKey root =
      test::TestKeyFromPem("e2e-root", test::ReadTextFile(LUMEN_E2E_ROOT_KEY));
  EXPECT_EQ(PublicKeyBase64(anchor->roots[0].publicKeyPem),
            PublicKeyBase64(root.Public().publicKeyPem));
  EXPECT_EQ(anchor->threshold, 1u);
  EXPECT_FALSE(FindTrustAnchor(bytesOf(LUMEN_E2E_UPDATER)).has_value());
}

TEST_F(SignedUpdaterProgramTest, InstallsAReleaseSignedUnderItsRoots) {
  server.Serve(kMetaPath, release.meta, "text/plain");
  ChildProcess oldProgram({dir_ / "Lumen_Courier.exe"}, Display(), dir_.Path());
  x_->WaitFor(kCompanionTitle);
  auto updater = StartUpdater();
  const unsigned long window = x_->WaitFor(kSignedWindowTitle);
  ASSERT_NO_FATAL_FAILURE(CheckAndExpect(window, kInformation));  // install the new version?
  ASSERT_NO_FATAL_FAILURE(Confirm(kAttention));                   // close the running program?

  EXPECT_EQ(oldProgram.WaitExit(), 0) << "the old program was not closed";
  EXPECT_EQ(updater->WaitExit(), 0) << "the updater did not end after the installation";
  EXPECT_EQ(test::ReadTextFile(dir_ / "Lumen_Courier.exe"), newBuild);
  const std::optional<TTrustState> state = ReadTrustState(dir_ / "Lumen_Courier.exe");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->serial, 3u);
  EXPECT_EQ(state->keySetText, publisher.KeySet(1));
  const unsigned long started = x_->WaitFor(kCompanionTitle);
  x_->RequestClose(started);
  EXPECT_TRUE(x_->WaitGone(kCompanionTitle));
}

// Release 2.0 carrying a build of the updater: this updater's own bytes with a line of its own
// after them (a program runs the same with bytes after its end), signed as serial 4.
class SelfUpdatingProgramTest : public SignedUpdaterProgramTest {
 protected:
  void SetUp() override {
    SignedUpdaterProgramTest::SetUp();
    if (IsSkipped()) return;
    oldUpdater = test::ReadTextFile(dir_ / "lumen-updater");
    newUpdater = oldUpdater + "\n# the updater of release 2.0\n";
    test::ZipBuilder zip;
    zip.AddDeflated("Lumen_Courier.exe", newBuild);
    zip.AddDeflated(UpdaterEntryName(LUMEN_E2E_UPDATER_PLATFORM), newUpdater);
    const test::Bytes bytes = zip.Build().bytes;
    const std::string archive(bytes.begin(), bytes.end());
    TReleaseMeta fields = publisher.Describe(archive, newBuild, 4);
    fields.updaters = {{LUMEN_E2E_UPDATER_PLATFORM, newUpdater.size(), Sha256(newUpdater)}};
    const test::TSignedRelease carrying = publisher.Release(archive, fields);
    server.Serve("/quorvale/" + carrying.archiveName, carrying.archive, "application/zip");
    server.Serve(kMetaPath, carrying.meta, "text/plain");
  }

  // The updater in the folder starts and shows its window: whichever build it is, it works.
  void ExpectAWorkingUpdater() {
    auto updater = StartUpdater();
    const unsigned long window = x_->WaitFor(kSignedWindowTitle);
    x_->RequestClose(window);
    EXPECT_EQ(updater->WaitExit(), 0) << "the updater in place does not run";
  }

  std::string oldUpdater;
  std::string newUpdater;
};

TEST_F(SelfUpdatingProgramTest, InstallsTheProgramThenReplacesItself) {
  ChildProcess oldProgram({dir_ / "Lumen_Courier.exe"}, Display(), dir_.Path());
  x_->WaitFor(kCompanionTitle);
  auto updater = StartUpdater();
  const unsigned long window = x_->WaitFor(kSignedWindowTitle);
  ASSERT_NO_FATAL_FAILURE(CheckAndExpect(window, kInformation));  // install the new version?
  ASSERT_NO_FATAL_FAILURE(Confirm(kAttention));                   // close the running program?
  ASSERT_NO_FATAL_FAILURE(Confirm(kInformation));                 // the updater was updated
  EXPECT_EQ(oldProgram.WaitExit(), 0) << "the old program was not closed";
  EXPECT_EQ(updater->WaitExit(), 0) << "the updater did not end after the installation";
  EXPECT_EQ(test::ReadTextFile(dir_ / "Lumen_Courier.exe"), newBuild);
  EXPECT_TRUE(test::ReadTextFile(dir_ / "lumen-updater") == newUpdater);
  const unsigned long started = x_->WaitFor(kCompanionTitle);
  x_->RequestClose(started);
  EXPECT_TRUE(x_->WaitGone(kCompanionTitle));

  // The new updater runs, and with both current has nothing to offer.
  auto replaced = StartUpdater();
  ASSERT_NO_FATAL_FAILURE(CheckAndExpect(x_->WaitFor(kSignedWindowTitle), kInformation));
  x_->RequestClose(x_->WaitFor(kSignedWindowTitle));
  EXPECT_EQ(replaced->WaitExit(), 0);
}

// strace kills the updater at its Nth rename (the trusted state, the program, the updater): after
// every kill the folder holds the old or the new program and the old or the new updater, whole,
// and the updater there runs.
TEST_F(SelfUpdatingProgramTest, KilledAtEachRenameLeavesAWorkingUpdaterAndProgram) {
  if (!ProgramAvailable("strace")) GTEST_SKIP() << "strace is not installed";
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string oldBuildInPlace = test::ReadTextFile(dir_ / "Lumen_Courier.exe");
  int kills = 0;
  bool completed = false;
  for (int n = 1; n <= 6 && !completed; ++n) {
    SCOPED_TRACE("killed at rename " + std::to_string(n));
    test::WriteTextFile(dir_ / "Lumen_Courier.exe", oldBuildInPlace);
    test::WriteTextFile(dir_ / "lumen-updater", oldUpdater);
    std::filesystem::permissions(dir_ / "Lumen_Courier.exe", std::filesystem::perms(0755));
    std::filesystem::permissions(dir_ / "lumen-updater", std::filesystem::perms(0755));
    std::filesystem::remove(stateFile);
    ChildProcess oldProgram({dir_ / "Lumen_Courier.exe"}, Display(), dir_.Path());
    x_->WaitFor(kCompanionTitle);
    // LeakSanitizer cannot work under ptrace.
    auto updater = StartUpdater(
        {"env",
         "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0",
         "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
         "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(n)});
    const unsigned long window = x_->WaitFor(kSignedWindowTitle);
    ASSERT_NO_FATAL_FAILURE(CheckAndExpect(window, kInformation));
    ASSERT_NO_FATAL_FAILURE(Confirm(kAttention));
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!(status = updater->WaitExit(100ms)) && !x_->Find(kInformation) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (!status) {
      completed = true;
      ASSERT_NO_FATAL_FAILURE(Confirm(kInformation));
      // strace follows the program the updater started, and ends once it has ended too.
      x_->RequestClose(x_->WaitFor(kCompanionTitle));
      EXPECT_TRUE(x_->WaitGone(kCompanionTitle));
      EXPECT_EQ(updater->WaitExit(), 0);
    } else {
      ++kills;
    }
    const std::string program = test::ReadTextFile(dir_ / "Lumen_Courier.exe");
    EXPECT_TRUE(program == oldBuildInPlace || program == newBuild);
    const std::string inPlace = test::ReadTextFile(dir_ / "lumen-updater");
    EXPECT_TRUE(inPlace == oldUpdater || inPlace == newUpdater);
    ExpectAWorkingUpdater();
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(kills, 3);
}

// No metadata beside the archive (the server of an unsigned build): the check ends in the warning.
TEST_F(SignedUpdaterProgramTest, RefusesAnUnsignedRelease) {
  ExpectCheckRefused({});
}

// The metadata expires a week after signing; on a machine whose clock is eight days on, the check
// cannot confirm the release and says so with the warning, never "no updates".
TEST_F(SignedUpdaterProgramTest, RefusesMetadataThatExpiredByTheMachinesClock) {
  if (!ProgramAvailable("faketime")) GTEST_SKIP() << "faketime is not installed";
  server.Serve(kMetaPath, release.meta, "text/plain");
  // faketime preloads its library ahead of everything; a sanitizer build must be told to accept
  // not coming first.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  ExpectCheckRefused({"env",
                      "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
                          ":verify_asan_link_order=0",
                      "faketime", "-f", "+8d"});
}

}  // namespace
}  // namespace lumen::gui
