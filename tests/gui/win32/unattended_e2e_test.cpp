// The real lumen-updater.exe started by a scheduler or an administrator, on the release server of
// the whole-update test: the exit code of --check, --background and --install, the log beside the
// updater, a window only to offer a release, and the running companion closed only on request.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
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

// Generous, as for the whole update: a cold Wine starts programs slowly.
constexpr auto kRunLimit = 60s;
constexpr const wchar_t* kUnsignedTitle = L"Модуль обновления (без проверки подписи)";

// The updater beside a release of the companion, which does not run unless a test starts it.
class UnattendedEndToEnd : public ::testing::Test {
 protected:
  void Install(const char* companion) {
    std::filesystem::copy_file(LUMEN_WIN32_E2E_UPDATER, updater);
    std::filesystem::copy_file(companion, target);
  }

  // Runs the updater with `args` to its end; its exit code.
  std::optional<DWORD> RunUpdater(const std::vector<std::wstring>& args) {
    test::TTestProcess process(updater, args, folder.Path());
    return process.WaitExit(kRunLimit);
  }

  std::string Log() const {
    const std::string path = folder / "lumen-updater.log";
    return std::filesystem::exists(path) ? test::ReadTextFile(path) : std::string();
  }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  test::ScratchDir folder;
  const std::string updater = folder / "lumen-updater.exe";
  const std::string target = folder / "Lumen_Courier.exe";
  const std::string companionLog = target + ".log";
};

TEST_F(UnattendedEndToEnd, CheckAndBackgroundOfACurrentProgramEndQuietly) {
  Install(LUMEN_WIN32_COMPANION_V2);
  EXPECT_EQ(RunUpdater({L"--check"}), std::optional<DWORD>(0));
  EXPECT_TRUE(Logged("Z run: --check\n")) << Log();
  EXPECT_TRUE(Logged("Z outcome: current\n")) << Log();

  EXPECT_EQ(RunUpdater({L"--background"}), std::optional<DWORD>(0));
  EXPECT_TRUE(Logged("Z outcome: current, nothing shown\n")) << Log();
  EXPECT_FALSE(test::AwaitWindow(kUnsignedTitle, 0ms));

  EXPECT_EQ(RunUpdater({L"--install"}), std::optional<DWORD>(11));
  EXPECT_EQ(RunUpdater({L"--chek"}), std::optional<DWORD>(2));
  EXPECT_TRUE(test::ReadTextFile(target) == test::ReadTextFile(LUMEN_WIN32_COMPANION_V2));
}

TEST_F(UnattendedEndToEnd, AnOutdatedProgramIsReportedAndOfferedInTheWindow) {
  Install(LUMEN_WIN32_COMPANION_V1);
  EXPECT_EQ(RunUpdater({L"--check"}), std::optional<DWORD>(10));
  EXPECT_TRUE(Logged("Z outcome: a release is available\n")) << Log();

  test::TTestProcess background(updater, {L"--background"}, folder.Path());
  const HWND window = test::AwaitWindow(kUnsignedTitle, kRunLimit, background.Id());
  ASSERT_NE(window, nullptr) << "no window offers the release";
  const HWND offer = test::AwaitWindow(L"Информация", kRunLimit, background.Id());
  ASSERT_NE(offer, nullptr) << "no offer";
  EXPECT_NE(test::BoxText(offer).find(L"Установить сейчас?"), std::wstring::npos);
  test::AnswerBox(offer, IDNO);
  ASSERT_TRUE(test::AwaitWindowGone(offer, kRunLimit));
  // Declined, the offer leaves the window open as the check button's offer does.
  EXPECT_FALSE(background.WaitExit(1s).has_value()) << "the window went with the offer";
  EXPECT_TRUE(SendCloseAndWait(TWindowHandle{reinterpret_cast<uintptr_t>(window)}, kRunLimit));
  EXPECT_EQ(background.WaitExit(kRunLimit), std::optional<DWORD>(0));
  EXPECT_TRUE(test::ReadTextFile(target) == test::ReadTextFile(LUMEN_WIN32_COMPANION_V1));
}

TEST_F(UnattendedEndToEnd, InstallClosesTheRunningProgramOnlyWhenTold) {
  Install(LUMEN_WIN32_COMPANION_V1);
  test::TTestProcess companion(target);
  ASSERT_TRUE(test::AwaitLine(companionLog, "started 1.0", kRunLimit)) << "no companion";

  EXPECT_EQ(RunUpdater({L"--install"}), std::optional<DWORD>(12));
  EXPECT_TRUE(Logged("Z outcome: busy: ")) << Log();
  EXPECT_EQ(test::ReadLines(companionLog).size(), 1u) << "the companion was asked to close";
  EXPECT_TRUE(test::ReadTextFile(target) == test::ReadTextFile(LUMEN_WIN32_COMPANION_V1));

  EXPECT_EQ(RunUpdater({L"--install", L"--close-program"}), std::optional<DWORD>(0)) << Log();
  EXPECT_TRUE(test::AwaitLine(companionLog, "close-requested", kRunLimit));
  EXPECT_EQ(companion.WaitExit(kRunLimit), std::optional<DWORD>(0));
  EXPECT_TRUE(test::ReadTextFile(target) == test::ReadTextFile(LUMEN_WIN32_COMPANION_V2));
  EXPECT_TRUE(Logged("Z outcome: installed\n")) << Log();
  // Closed on request, so started again.
  ASSERT_TRUE(test::AwaitLine(companionLog, "started 2.0", kRunLimit));
  const std::optional<TWindowHandle> running = FindTopLevelWindow("Lumen_courier");
  ASSERT_TRUE(running);
  EXPECT_TRUE(SendCloseAndWait(*running, kRunLimit));
}

}  // namespace
}  // namespace lumen
