// The whole update as a person reaches it from the check: the offer accepted, the old program
// asked to close, the new one written in its place and started, and the updater gone; or, when
// the old program is kept open, nothing written and the warning.
#include <thread>

#include "tests/support/reference_md5.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/zip_builder.h"
#include "updater_program.h"

namespace lumen::gui {
namespace {

// Release 2.0 published, the old program running beside the updater, and the offer accepted:
// the updater is about to ask for the old program to be closed.
class AcceptedOfferTest : public UpdaterProgramTest {
 protected:
  void AcceptOffer() {
    ASSERT_NE(oldBuild, newBuild);
    test::ZipBuilder zip;
    zip.AddDeflated("Lumen_Courier.exe", newBuild);
    const test::Bytes archive = zip.Build().bytes;
    server = std::make_unique<ReleaseServer>();
    server->Serve(kDigestPath, test::ReferenceMd5Hex(newBuild), "text/plain");
    server->Serve(kArchivePath, std::string(archive.begin(), archive.end()), "application/zip");

    oldProgram = std::make_unique<ChildProcess>(
        std::vector<std::string>{dir_ / "Lumen_Courier.exe"}, Display(), dir_.Path());
    x_->WaitFor(kCompanionTitle);
    updater = StartUpdater();
    window = x_->WaitFor(kWindowTitle);
    // "A new version is available; install it now?"
    ASSERT_NO_FATAL_FAILURE(CheckAndExpect(window, kInformation));
  }

  const std::string oldBuild = test::ReadTextFile(LUMEN_SAMPLE_V1);
  const std::string newBuild = test::ReadTextFile(LUMEN_SAMPLE_V2);
  std::unique_ptr<ReleaseServer> server;
  std::unique_ptr<ChildProcess> oldProgram;
  std::unique_ptr<ChildProcess> updater;
  unsigned long window = 0;
};

TEST_F(AcceptedOfferTest, ClosesTheOldProgramInstallsTheNewOneAndEnds) {
  ASSERT_NO_FATAL_FAILURE(AcceptOffer());
  ASSERT_NO_FATAL_FAILURE(Confirm(kAttention));  // "the program is running; close it?"

  EXPECT_EQ(oldProgram->WaitExit(), 0) << "the old program was not closed";
  EXPECT_EQ(updater->WaitExit(), 0) << "the updater did not end after the installation";
  EXPECT_EQ(server->Requests(kArchivePath), 1);
  EXPECT_EQ(test::ReadTextFile(dir_ / "Lumen_Courier.exe"), newBuild);
  // The updater started the new program, which it does not wait for; it goes when asked.
  const unsigned long started = x_->WaitFor(kCompanionTitle);
  x_->RequestClose(started);
  EXPECT_TRUE(x_->WaitGone(kCompanionTitle));
}

// A running program's file cannot be replaced where the updater comes from, so keeping the old
// program open ends the update in the warning, with no second copy started on top of it.
TEST_F(AcceptedOfferTest, KeepingTheOldProgramOpenWritesNothingAndWarns) {
  ASSERT_NO_FATAL_FAILURE(AcceptOffer());
  const unsigned long question = x_->WaitFor(kAttention);
  PressKeys(Display(), question, {"Escape"});  // No: the program stays open

  // The warning has the question's title; it is a window of its own.
  std::optional<unsigned long> warning;
  for (int i = 0; i < 300 && (!warning || *warning == question); ++i) {
    std::this_thread::sleep_for(50ms);
    warning = x_->Find(kAttention);
  }
  ASSERT_TRUE(warning && *warning != question) << "no warning followed the answer";
  PressKeys(Display(), *warning, {"Return"});
  EXPECT_TRUE(x_->WaitGone(kAttention));

  EXPECT_FALSE(oldProgram->WaitExit(1s).has_value()) << "the old program was closed";
  EXPECT_EQ(test::ReadTextFile(dir_ / "Lumen_Courier.exe"), oldBuild);
  // Nothing beside the programs but the log, which keeps the reason the window did not show.
  EXPECT_EQ(dir_.List(),
            (std::vector<std::string>{"Lumen_Courier.exe", "lumen-updater", "lumen-updater.log"}));
  EXPECT_NE(test::ReadTextFile(dir_ / "lumen-updater.log").find("Z failed: "), std::string::npos);
  int companions = 0;
  for (const std::string& title : x_->Titles()) companions += title == kCompanionTitle;
  EXPECT_EQ(companions, 1) << "a second copy of the program was started";
  // The updater stays open and ends when its window is closed.
  EXPECT_FALSE(updater->WaitExit(0s).has_value());
  x_->RequestClose(window);
  EXPECT_EQ(updater->WaitExit(), 0);
}

}  // namespace
}  // namespace lumen::gui
