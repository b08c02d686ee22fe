// The whole update on Windows as a person goes through it, with the real programs: the test build
// of lumen-updater.exe beside release 1.0 of the sample companion, which runs; a server on the
// Linux side (started by the test set-up) with release 2.0. Press "Проверить наличие обновлений",
// say Yes to installing and Yes to closing the running program: the close request reaches it,
// the file is replaced with release 2.0, release 2.0 starts and the updater is gone. Saying No
// instead changes nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/win32/test_process.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;

// Generous: a cold Wine starts programs slowly, and the release comes from a paced server.
constexpr auto kStep = 60s;

// A message box of `process` with this caption; its text goes to `text`.
HWND AwaitBox(const std::wstring& caption, DWORD process, std::wstring& text) {
  const HWND box = test::AwaitWindow(caption, kStep, process);
  if (box != nullptr) text = test::BoxText(box);
  return box;
}

// A folder with the updater and release 1.0 of the companion, which runs; the updater is started
// and its check offers release 2.0, which the test accepts, up to the question to close the
// companion.
class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(LUMEN_WIN32_E2E_UPDATER, updater);
    std::filesystem::copy_file(LUMEN_WIN32_COMPANION_V1, target);
    oldCompanion = std::make_unique<test::TTestProcess>(target);
    ASSERT_TRUE(test::AwaitLine(log, "started 1.0", kStep)) << "the companion did not start";
    updaterProcess =
        std::make_unique<test::TTestProcess>(updater, std::vector<std::wstring>{}, folder.Path());
    const HWND window =
        test::AwaitWindow(L"Модуль обновления (без проверки подписи)", kStep, updaterProcess->Id());
    ASSERT_NE(window, nullptr) << "the updater's window did not open";
    ASSERT_TRUE(test::PressButton(window, L"Проверить наличие обновлений")) << "no button";

    // Release 2.0 differs from the installed 1.0: the offer to install.
    std::wstring text;
    const HWND offer = AwaitBox(L"Информация", updaterProcess->Id(), text);
    ASSERT_NE(offer, nullptr) << "no offer to install";
    EXPECT_NE(text.find(L"Установить сейчас?"), std::wstring::npos);
    test::AnswerBox(offer, IDYES);

    // The running companion makes the updater ask to close it (not the warning of a failure).
    question = AwaitBox(L"Внимание", updaterProcess->Id(), text);
    ASSERT_NE(question, nullptr) << "no question to close the companion";
    ASSERT_NE(text.find(L"Закрыть?"), std::wstring::npos) << "a failure was reported instead";
  }

  test::ScratchDir folder;
  const std::string updater = folder / "lumen-updater.exe";
  const std::string target = folder / "Lumen_Courier.exe";
  const std::string log = target + ".log";
  const std::vector<std::string> files = {"Lumen_Courier.exe", "Lumen_Courier.exe.log",
                                          "lumen-updater.exe"};
  std::unique_ptr<test::TTestProcess> oldCompanion;
  std::unique_ptr<test::TTestProcess> updaterProcess;
  HWND question = nullptr;
};

TEST_F(UpdateEndToEnd, YesInstallsTheNewReleaseOverTheRunningCompanion) {
  const std::string newProgram = test::ReadTextFile(LUMEN_WIN32_COMPANION_V2);
  test::AnswerBox(question, IDYES);

  EXPECT_TRUE(test::AwaitLine(log, "close-requested", kStep)) << "no close request arrived";
  EXPECT_EQ(oldCompanion->WaitExit(kStep), std::optional<DWORD>(0)) << "the old one did not end";
  EXPECT_EQ(updaterProcess->WaitExit(kStep), std::optional<DWORD>(0)) << "the updater stayed";
  EXPECT_TRUE(test::ReadTextFile(target) == newProgram) << "the new program is not in place";
  EXPECT_EQ(folder.List(), files);

  // Release 2.0 was started by the updater, as the user starts it: no arguments.
  const std::optional<std::string> started = test::AwaitLine(log, "started 2.0", kStep);
  ASSERT_TRUE(started) << "the new program did not start";
  EXPECT_TRUE(started->starts_with("started 2.0 args=0 ")) << *started;
  const std::optional<TWindowHandle> running = FindTopLevelWindow("Lumen_courier");
  ASSERT_TRUE(running);
  EXPECT_TRUE(SendCloseAndWait(*running, kStep));
}

// The file of a running program cannot be replaced: No ends in the warning, with the companion
// still running, its file as it was and nothing left beside it; the updater stays open.
TEST_F(UpdateEndToEnd, NoEndsInTheWarningAndChangesNothing) {
  const std::string oldProgram = test::ReadTextFile(target);
  test::AnswerBox(question, IDNO);

  // The warning has the question's caption: it is looked for once the question has gone.
  ASSERT_TRUE(test::AwaitWindowGone(question, kStep));
  std::wstring text;
  const HWND warning = AwaitBox(L"Внимание", updaterProcess->Id(), text);
  ASSERT_NE(warning, nullptr) << "no warning";
  EXPECT_EQ(text, L"Сервис не доступен, попробуйте позже.");
  test::AnswerBox(warning, IDOK);
  EXPECT_TRUE(test::AwaitNoWindow(L"Внимание", kStep));
  EXPECT_FALSE(updaterProcess->WaitExit(0ms).has_value()) << "the updater ended";
  EXPECT_FALSE(oldCompanion->WaitExit(0ms).has_value()) << "the companion was closed";
  EXPECT_EQ(test::ReadLines(log).size(), 1u) << "the companion was asked to close";
  EXPECT_TRUE(test::ReadTextFile(target) == oldProgram) << "the program was changed";
  // Nothing beside the programs but the log, which keeps the reason of the warning.
  EXPECT_EQ(folder.List(), (std::vector<std::string>{"Lumen_Courier.exe", "Lumen_Courier.exe.log",
                                                     "lumen-updater.exe", "lumen-updater.log"}));
  EXPECT_NE(test::ReadTextFile(folder / "lumen-updater.log").find("Z failed: "), std::string::npos);
}

}  // namespace
}  // namespace lumen
