// Releases that carry a build of the updater: the updater installs the program, then replaces
// itself and says so; a program that is already current is left running while only the updater
// changes; an updater build that is not the signed one stops the whole update before anything is
// asked or changed; and an updater that cannot replace itself leaves the program's update standing
// and tries again with the next update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "release/crypto.h"
#include "release/release_meta.h"
#include "release/trust_state.h"
#include "release/utc_time.h"
#include "tests/app/posix/install_fixture.h"
#include "tests/support/signed_release.h"
#include "tests/support/update_paths.h"
#include "tests/support/zip_builder.h"

namespace lumen::test {
namespace {

using namespace std::chrono_literals;

const std::string kPlatform = "test-platform";
const std::string kOldUpdater = "#!/bin/sh\n# the updater as installed\n";
const std::string kNewUpdater = "#!/bin/sh\n# the updater of release 2.0\n";
const TShownBox kUpdaterBox{Utf8ToAnsi("Модуль обновления обновлён."), Utf8ToAnsi("Информация"),
                            0x40, kIdOk};
const std::string kNewVersionText =
    Utf8ToAnsi("Доступно новая версия программы!\nУстановить сейчас?");

class SelfUpdateTest : public CompanionTest {
 protected:
  SelfUpdateTest() {
    updaterPlatform = kPlatform;
    WriteTextFile(sandbox.UpdaterPath(), kOldUpdater);
    std::filesystem::permissions(sandbox.UpdaterPath(), std::filesystem::perms(0755));
    server_.Serve(kUpdateFolder + "keyset.1", TRawReply::Complete(publisher.KeySet(1)));
    Publish(kNewUpdater, kNewUpdater);
  }

  // Release 2.0, serial 5, carrying `inArchive` as the updater build while the metadata lists
  // `listed`.
  void Publish(const std::string& listed, const std::optional<std::string>& inArchive) {
    ZipBuilder zip;
    zip.AddDeflated("Lumen_Courier.exe", program);
    if (inArchive) zip.AddDeflated(UpdaterEntryName(kPlatform), *inArchive);
    zip.AddDeflated(UpdaterEntryName("other-platform"), "not for this updater");
    const Bytes bytes = zip.Build().bytes;
    const std::string archive(bytes.begin(), bytes.end());
    TReleaseMeta fields = publisher.Describe(archive, program, 5);
    fields.updaters = {{"other-platform", 20, Sha256(std::string("not for this updater"))},
                       {kPlatform, listed.size(), Sha256(listed)}};
    const TSignedRelease release = publisher.Release(archive, fields);
    server_.Serve(kUpdateFolder + release.archiveName, TRawReply::Complete(release.archive));
    server_.Serve(kUpdateFolder + "update.md5", TRawReply::Complete(release.digest));
    server_.Serve(kUpdateFolder + "Lumen_Courier.release", TRawReply::Complete(release.meta));
  }

  TForm1& MakeSignedForm() { return MakeForm(server_.Host(), 10s, publisher.Anchor()); }

  std::string UpdaterBytes() const { return ReadTextFile(sandbox.UpdaterPath()); }

  TTestPublisher publisher;
  const std::string program = TUpdateSandbox::Program("2.0");
};

TEST_F(SelfUpdateTest, InstallsTheProgramThenItselfAndSaysSo) {
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdYes);  // the new version: install it
  toolkit.QueueBoxAnswer(kIdYes);  // the companion: close it
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button1");
  ASSERT_EQ(toolkit.Boxes().size(), 3u);
  EXPECT_EQ(toolkit.Boxes()[1].text, kBoxDText);
  EXPECT_EQ(toolkit.Boxes()[2], kUpdaterBox);
  EXPECT_TRUE(companion.CloseRequestArrived(0));
  EXPECT_EQ(UpdaterBytes(), kNewUpdater);
  struct stat st {};
  ASSERT_EQ(::stat(sandbox.UpdaterPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the new updater must start as the old one did";
  EXPECT_EQ(ReadTrustState(sandbox.TargetPath())->serial, 5u);
  std::filesystem::remove(TrustStatePath(sandbox.TargetPath()));
  ExpectInstalled("2.0");
}

// The check looks at both: a current program with an outdated updater is still offered the
// update, which then neither closes nor restarts the program; once both are current there is
// nothing to offer.
TEST_F(SelfUpdateTest, ACurrentProgramKeepsRunningWhileOnlyTheUpdaterChanges) {
  sandbox.InstallTarget(program);
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdYes);
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button1");
  ASSERT_EQ(toolkit.Boxes().size(), 2u);
  EXPECT_EQ(toolkit.Boxes()[0].text, kNewVersionText);
  EXPECT_EQ(toolkit.Boxes()[1], kUpdaterBox);
  EXPECT_FALSE(companion.CloseRequestArrived(0));
  EXPECT_TRUE(sandbox.Starts().empty());
  EXPECT_TRUE(sandbox.TargetBytes() == program);
  EXPECT_EQ(UpdaterBytes(), kNewUpdater);
  EXPECT_TRUE(toolkit.Closed());

  toolkit.ClearEvents();
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button1");
  ASSERT_EQ(toolkit.Boxes().size(), 1u);
  EXPECT_EQ(toolkit.Boxes()[0].text, Utf8ToAnsi("Для вашей программы обновлений нет."));
}

TEST_F(SelfUpdateTest, AnUpdaterBuildThatIsNotTheSignedOneStopsTheWholeUpdate) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> faults = {
      {"altered", kNewUpdater + "# and something else\n"}, {"missing", std::nullopt}};
  for (const auto& [name, inArchive] : faults) {
    SCOPED_TRACE(name);
    Publish(kNewUpdater, inArchive);
    TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
    toolkit.ClearEvents();
    MakeSignedForm();
    toolkit.QueueBoxAnswer(kIdOk);
    toolkit.Click("Button2");
    EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC});
    EXPECT_FALSE(companion.CloseRequestArrived(0));
    EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("1.0"));
    EXPECT_EQ(UpdaterBytes(), kOldUpdater);
    EXPECT_FALSE(std::filesystem::exists(TrustStatePath(sandbox.TargetPath())));
    EXPECT_TRUE(sandbox.Leftovers().empty()) << sandbox.Leftovers().front();
    EXPECT_TRUE(sandbox.Starts().empty());
  }
}

// Something that takes the updater's name while the close question is shown (here a folder) keeps
// the updater from replacing itself; the program's update stands, without the updater's box, and
// the next update replaces the updater.
TEST_F(SelfUpdateTest, AnUpdaterThatCannotReplaceItselfLeavesTheProgramUpdatedAndTriesAgain) {
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  MakeSignedForm();
  toolkit.OnMessageBox = [&](const std::string& text) {
    if (text != kBoxDText) return;
    std::filesystem::remove(sandbox.UpdaterPath());
    std::filesystem::create_directory(sandbox.UpdaterPath());
  };
  toolkit.QueueBoxAnswer(kIdYes);  // the companion: close it
  toolkit.Click("Button2");
  toolkit.OnMessageBox = nullptr;
  ASSERT_EQ(toolkit.Boxes().size(), 1u);
  EXPECT_EQ(toolkit.Boxes()[0].text, kBoxDText);
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.UpdaterPath()));
  std::filesystem::remove(TrustStatePath(sandbox.TargetPath()));
  ExpectInstalled("2.0");

  std::filesystem::remove(sandbox.UpdaterPath());
  WriteTextFile(sandbox.UpdaterPath(), kOldUpdater);
  toolkit.ClearEvents();
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdYes);
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button1");
  ASSERT_EQ(toolkit.Boxes().size(), 2u);
  EXPECT_EQ(toolkit.Boxes()[1], kUpdaterBox);
  EXPECT_EQ(UpdaterBytes(), kNewUpdater);
}

// The new updater brings its own root keys and keeps what the old one verified. The updater built
// with root A replaces itself with one built with A and B, whose roots start at key set 2; the
// publisher then serves key set 2 under root B alone, signed by B alone, which the old build cannot
// walk to and the new one can, from the state the old one stored.
TEST_F(SelfUpdateTest, TheNewUpdatersOwnRootKeysTakeOverFromTheStoredState) {
  TScopedNoDisplay noDisplay;
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button2");
  ASSERT_EQ(UpdaterBytes(), kNewUpdater);
  ASSERT_EQ(ReadTrustState(sandbox.TargetPath())->keySet.version, 1u);

  const TTestKey rootB = MakeTestKey("root-b");
  const TKeySetSpec setB{{rootB}, 1, {MakeTestKey("release-b")}, 1, UtcNow() + 30 * 86400};
  publisher.Rotate(setB);
  server_.Serve(kUpdateFolder + "keyset.2", TRawReply::Complete(KeySetText(setB, 2, {rootB})));
  const std::string program3 = TUpdateSandbox::Program("3.0");
  ZipBuilder zip;
  zip.AddDeflated("Lumen_Courier.exe", program3);
  const Bytes bytes = zip.Build().bytes;
  const TSignedRelease release3 =
      publisher.Release(std::string(bytes.begin(), bytes.end()), program3, 6);
  server_.Serve(kUpdateFolder + release3.archiveName, TRawReply::Complete(release3.archive));
  server_.Serve(kUpdateFolder + "Lumen_Courier.release", TRawReply::Complete(release3.meta));

  // The old build: root A alone cannot vouch for key set 2.
  toolkit.ClearEvents();
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button1");
  EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC});

  // The new build: roots A and B, either one enough, for key set 2 onwards.
  TTrustAnchor newBuild = publisher.Anchor();
  newBuild.roots.push_back(rootB.Public());
  newBuild.keySetVersion = 2;
  toolkit.ClearEvents();
  MakeForm(server_.Host(), 10s, newBuild);
  toolkit.QueueBoxAnswer(kIdYes);
  toolkit.Click("Button1");
  EXPECT_TRUE(sandbox.TargetBytes() == program3);
  EXPECT_EQ(ReadTrustState(sandbox.TargetPath())->serial, 6u);
  EXPECT_EQ(ReadTrustState(sandbox.TargetPath())->keySet.version, 2u);
}

}  // namespace
}  // namespace lumen::test
