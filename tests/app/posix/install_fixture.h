// What the update tests share: a window on the scripted toolkit pointed at a sandbox folder and a
// test server, the boxes the update shows, and the checks every failed update must pass.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/unit1.h"
#include "archive/dir_manager.h"
#include "platform/codepage.h"
#include "platform/scripted_toolkit.h"
#include "platform/toolkit.h"
#include "tests/support/posix/raw_http_server.h"
#include "tests/support/posix/update_sandbox.h"
#include "tests/support/posix/x_test_window.h"
#include "tests/support/posix/xvfb.h"
#include "tests/support/scratch_dir.h"

namespace lumen::test {

inline const std::string kBoxCText = Utf8ToAnsi("Сервис не доступен, попробуйте позже.");
inline const std::string kWarningCaption = Utf8ToAnsi("Внимание");
inline const std::string kBoxDText =
    Utf8ToAnsi("Приложение Люмена запущено, его нужно закрыть.") + "\n" + Utf8ToAnsi("Закрыть?");
inline const TShownBox kBoxC{kBoxCText, kWarningCaption, 0x30, kIdOk};

// An archive made by Info-ZIP from "Lumen_Courier.exe" as `prepare` lays it out in a fresh
// folder (a file, a link, a folder), zipped with the given options.
inline std::string InfoZipRelease(const std::function<void(const ScratchDir&)>& prepare,
                                  const std::string& options) {
  ScratchDir work;
  prepare(work);
  const std::string command =
      "cd '" + work.Path() + "' && zip -q " + options + " release.zip Lumen_Courier.exe";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return ReadTextFile(work / "release.zip");
}

// Keeps the tests that need no window away from any X server the machine may have: the search
// for the companion window then finds nothing, as on a desktop where it is not running.
class TScopedNoDisplay {
 public:
  TScopedNoDisplay() {
    if (const char* display = std::getenv("DISPLAY")) saved_ = display;
    ::unsetenv("DISPLAY");
  }
  ~TScopedNoDisplay() {
    if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
  }
  TScopedNoDisplay(const TScopedNoDisplay&) = delete;
  TScopedNoDisplay& operator=(const TScopedNoDisplay&) = delete;

 private:
  std::optional<std::string> saved_;
};

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() { SetCurrentToolkit(&toolkit); }
  ~UpdateTest() override { SetCurrentToolkit(nullptr); }

  // Plain http, and without keys unless a test gives some, whatever the build has built in: a
  // release is then installed as the server sends it.
  TForm1& MakeForm(const std::string& host,
                   std::chrono::milliseconds companionCloseTimeout = std::chrono::seconds(10),
                   TTrustAnchor trust = {}) {
    TForm1Settings settings;
    settings.updateServerHost = host;
    settings.ownExePath = sandbox.UpdaterPath();
    settings.companionCloseTimeout = companionCloseTimeout;
    settings.trust = std::move(trust);
    settings.updateScheme = "http";
    settings.updaterPlatform = updaterPlatform;
    form = std::make_unique<TForm1>(toolkit, settings);
    return *form;
  }

  // A command that failed showed box C exactly once, left the installed program and its folder
  // as they were, started nothing, kept the window open and usable, and closed the archive.
  void ExpectFailedCleanly(const std::string& installedBefore) {
    EXPECT_EQ(toolkit.Boxes().size(), 1u);
    if (!toolkit.Boxes().empty()) {
      EXPECT_EQ(toolkit.Boxes().back(), kBoxC);
    }
    EXPECT_TRUE(toolkit.Violations().empty()) << toolkit.Violations().front();
    EXPECT_TRUE(sandbox.TargetBytes() == installedBefore) << "the installed program changed";
    EXPECT_TRUE(sandbox.Leftovers().empty()) << sandbox.Leftovers().front();
    EXPECT_FALSE(toolkit.Closed());
    EXPECT_TRUE(toolkit.Control("Button1").enabled);
    EXPECT_TRUE(toolkit.Control("Button2").enabled);
    ExpectArchiveClosed();
  }

  void ExpectArchiveClosed() {
    EXPECT_FALSE(form->ZipArchiver1.IsOpen());
    EXPECT_EQ(form->ZipArchiver1.DirManager(), nullptr);
    EXPECT_EQ(form->ZipArchiver1.ArchiveStream(), nullptr);
  }

  // A command that installed: the release program of `version` is in place, was started once
  // with no arguments, and the window closed without a warning.
  void ExpectInstalled(const std::string& version) {
    EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program(version))
        << "the program in place is not the release " << version;
    ASSERT_TRUE(sandbox.WaitForStarts(1)) << "the new program did not start";
    EXPECT_EQ(sandbox.Starts(), std::vector<std::string>{version + " 0"});
    EXPECT_TRUE(toolkit.Closed());
    EXPECT_TRUE(sandbox.Leftovers().empty()) << sandbox.Leftovers().front();
    EXPECT_TRUE(toolkit.Violations().empty()) << toolkit.Violations().front();
    for (const TShownBox& box : toolkit.Boxes()) EXPECT_NE(box, kBoxC);
    ExpectArchiveClosed();
  }

  TScriptedToolkit toolkit;
  TUpdateSandbox sandbox;
  std::unique_ptr<TForm1> form;
  std::string updaterPlatform;  // empty: the build's
};

// Updates with the companion program's window open on a private X server, the release 1.0
// installed and a server that offers release 2.0 until a test serves something else.
class CompanionTest : public UpdateTest {
 protected:
  static void SetUpTestSuite() { display_ = std::make_unique<ScopedXvfb>(); }
  static void TearDownTestSuite() { display_.reset(); }

  CompanionTest() : server_(TRawReply::Complete(TUpdateSandbox::ReleaseArchive("2.0"))) {
    sandbox.InstallTarget(TUpdateSandbox::Program("1.0"));
  }

  static TestWindowSpec Titled(const std::string& title, TestWindowSpec::OnClose onClose) {
    TestWindowSpec spec;
    spec.netWmName = title;
    spec.wmName = title;
    spec.onClose = onClose;
    return spec;
  }

  TRawHttpServer server_;
  static inline std::unique_ptr<ScopedXvfb> display_;
};

}  // namespace lumen::test
