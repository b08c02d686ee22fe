// The updater program built with a release key, as a person uses it: a release signed with that
// key is offered, installed and recorded; a release without a statement is refused with the
// warning while the running program is left alone.
#include <filesystem>
#include <string>

#include "release/installed_release.h"
#include "tests/support/reference_md5.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/signed_release.h"
#include "tests/support/zip_builder.h"
#include "updater_program.h"

namespace lumen::gui {
namespace {

using namespace std::chrono_literals;

inline constexpr const char* kStatementPath = "/quorvale/Lumen_Courier.zip.sig";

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
    archive.assign(bytes.begin(), bytes.end());
    server.Serve(kDigestPath, test::ReferenceMd5Hex(newBuild), "text/plain");
    server.Serve(kArchivePath, archive, "application/zip");
  }

  const std::string oldBuild = test::ReadTextFile(LUMEN_SAMPLE_V1);
  const std::string newBuild = test::ReadTextFile(LUMEN_SAMPLE_V2);
  const std::string serialFile = InstalledSerialPath(dir_ / "Lumen_Courier.exe");
  std::string archive;
  ReleaseServer server;
};

TEST_F(SignedUpdaterProgramTest, InstallsAReleaseSignedWithItsKey) {
  const test::TTestPublisher publisher("e2e-test", test::ReadTextFile(LUMEN_E2E_RELEASE_KEY));
  server.Serve(kStatementPath, publisher.Release(archive, newBuild, 3).statement, "text/plain");
  ChildProcess oldProgram({dir_ / "Lumen_Courier.exe"}, Display(), dir_.Path());
  x_->WaitFor(kCompanionTitle);
  auto updater = StartUpdater();
  const unsigned long window = x_->WaitFor(kWindowTitle);
  ASSERT_NO_FATAL_FAILURE(CheckAndExpect(window, kInformation));  // install the new version?
  ASSERT_NO_FATAL_FAILURE(Confirm(kAttention));                   // close the running program?

  EXPECT_EQ(oldProgram.WaitExit(), 0) << "the old program was not closed";
  EXPECT_EQ(updater->WaitExit(), 0) << "the updater did not end after the installation";
  EXPECT_EQ(test::ReadTextFile(dir_ / "Lumen_Courier.exe"), newBuild);
  EXPECT_EQ(test::ReadTextFile(serialFile), "3\n");
  const unsigned long started = x_->WaitFor(kCompanionTitle);
  x_->RequestClose(started);
  EXPECT_TRUE(x_->WaitGone(kCompanionTitle));
}

// No statement beside the archive (the server of a build without keys): the check ends in the
// warning; the running program is not asked to close and the archive is never fetched.
TEST_F(SignedUpdaterProgramTest, RefusesAnUnsignedRelease) {
  ChildProcess companion({dir_ / "Lumen_Courier.exe"}, Display(), dir_.Path());
  x_->WaitFor(kCompanionTitle);
  auto updater = StartUpdater();
  const unsigned long window = x_->WaitFor(kWindowTitle);
  ASSERT_NO_FATAL_FAILURE(CheckAndExpect(window, kAttention));

  EXPECT_FALSE(x_->Find(kAttention).has_value()) << "a second box followed the warning";
  EXPECT_FALSE(companion.WaitExit(2s).has_value()) << "the running program was closed";
  EXPECT_EQ(server.Requests(kStatementPath), 1);
  EXPECT_EQ(server.Requests(kArchivePath), 0);
  EXPECT_EQ(test::ReadTextFile(dir_ / "Lumen_Courier.exe"), oldBuild);
  EXPECT_FALSE(std::filesystem::exists(serialFile));
  x_->RequestClose(window);
  EXPECT_EQ(updater->WaitExit(), 0) << "the updater did not end";
}

}  // namespace
}  // namespace lumen::gui
