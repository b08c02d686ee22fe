// Finding the companion program's window by its exact title and asking it to close, against
// windows of sample companion programs in processes of their own.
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
using test::ScratchDir;
using test::TTestProcess;

// A sample companion of its own name in a scratch folder, so that its log is its own; started
// and waited for until its window exists.
class TSample {
 public:
  TSample(const ScratchDir& dir, const std::string& name, std::vector<std::wstring> options)
      : program_(dir / (name + ".exe")) {
    std::filesystem::copy_file(LUMEN_WIN32_COMPANION_V1, program_);
    process_ = std::make_unique<TTestProcess>(program_, options);
    started_ = test::AwaitLine(Log(), "started", 20s).has_value();
  }
  bool Started() const { return started_; }
  std::string Log() const { return program_ + ".log"; }
  bool SawCloseRequest() const { return test::AwaitLine(Log(), "close-requested", 5s).has_value(); }
  std::optional<DWORD> WaitExit(std::chrono::milliseconds timeout) {
    return process_->WaitExit(timeout);
  }
  DWORD Id() const { return process_->Id(); }

 private:
  std::string program_;
  std::unique_ptr<TTestProcess> process_;
  bool started_ = false;
};

uint64_t IdOf(HWND window) {
  return reinterpret_cast<uintptr_t>(window);
}

// The handle found is the sample's own shown window with exactly that title.
HWND SampleWindow(const TSample& sample, const std::wstring& title) {
  return test::AwaitWindow(title, 20s, sample.Id());
}

TEST(FindTopLevelWindow, MatchesTheWholeTitleExactlyAndOnlyShownWindows) {
  const struct {
    const char* name;
    std::vector<std::wstring> options;
    std::vector<std::pair<std::string, bool>> queries;
  } cases[] = {
      {"shown",
       {},
       {{"Lumen_courier", true},
        {"Lumen_Courier", false},
        {"lumen_courier", false},
        {"Lumen_courier2", false},
        {"Lumen", false},
        {"", false}}},
      {"minimised", {L"--minimised"}, {{"Lumen_courier", true}}},
      {"hidden", {L"--hidden"}, {{"Lumen_courier", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TSample sample(dir, "sample", c.options);
    ASSERT_TRUE(sample.Started());
    for (const auto& [title, expected] : c.queries) {
      SCOPED_TRACE(title);
      const std::optional<TWindowHandle> found = FindTopLevelWindow(title);
      ASSERT_EQ(found.has_value(), expected);
      if (found) {
        EXPECT_EQ(found->id, IdOf(SampleWindow(sample, L"Lumen_courier")));
      }
    }
  }
}

// A window whose title differs only in case is no match, also when it is the one the system's
// own title search (which ignores case) would answer with, above the real one.
TEST(FindTopLevelWindow, PassesOverATitleThatDiffersInCase) {
  ScratchDir dir;
  TSample real(dir, "real", {});
  ASSERT_TRUE(real.Started());
  const HWND realWindow = SampleWindow(real, L"Lumen_courier");
  TSample impostor(dir, "impostor", {L"--title", L"LUMEN_COURIER"});
  ASSERT_TRUE(impostor.Started());
  ASSERT_NE(SampleWindow(impostor, L"LUMEN_COURIER"), nullptr);
  const std::optional<TWindowHandle> found = FindTopLevelWindow("Lumen_courier");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, IdOf(realWindow));
  EXPECT_FALSE(FindTopLevelWindow("lumen_Courier"));
}

TEST(FindTopLevelWindow, CyrillicTitlesMatchThroughTheAnsiCodePage) {
  if (::GetACP() != 1251) GTEST_SKIP() << "needs the Russian ANSI code page, not " << ::GetACP();
  ScratchDir dir;
  TSample sample(dir, "sample", {L"--title", L"\u041b\u044e\u043c\u0435\u043d"});  // "Люмен"
  ASSERT_TRUE(sample.Started());
  EXPECT_TRUE(FindTopLevelWindow("\xcb\xfe\xec\xe5\xed"));   // "Люмен" in Windows-1251
  EXPECT_FALSE(FindTopLevelWindow("\xeb\xfe\xec\xe5\xed"));  // "люмен"
}

TEST(SendCloseAndWait, ReportsWhetherTheWindowWent) {
  const struct {
    const char* name;
    std::vector<std::wstring> options;
    bool closes;
    bool exits;
  } cases[] = {
      {"closes", {}, true, true},
      {"closes a moment later", {L"--close-later"}, true, true},
      // The program's file is replaced next, which its running process would prevent.
      {"ends a while after its window", {L"--linger"}, true, true},
      {"hides instead", {L"--hide-on-close"}, true, false},
      {"refuses", {L"--refuse-close"}, false, false},
      {"minimises instead", {L"--minimise-on-close"}, false, false},
      // A program that stops answering must not keep the updater with it.
      {"hangs", {L"--hang-on-close"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TSample sample(dir, "sample", c.options);
    ASSERT_TRUE(sample.Started());
    const std::optional<TWindowHandle> found = FindTopLevelWindow("Lumen_courier");
    ASSERT_TRUE(found);
    // A window that stays is only given a short while, so the test does not sit out more. A
    // program that closes has ended by the time the call returns.
    EXPECT_EQ(SendCloseAndWait(*found, c.closes ? 20s : 500ms), c.closes);
    EXPECT_TRUE(sample.SawCloseRequest());
    EXPECT_EQ(FindTopLevelWindow("Lumen_courier").has_value(), !c.closes);
    EXPECT_EQ(sample.WaitExit(0ms), c.exits ? std::optional<DWORD>(0) : std::nullopt);
  }
}

TEST(SendCloseAndWait, AWindowThatIsGoneCountsAsClosed) {
  ScratchDir dir;
  std::optional<TWindowHandle> gone;
  {
    TSample sample(dir, "sample", {});
    ASSERT_TRUE(sample.Started());
    gone = FindTopLevelWindow("Lumen_courier");
    ASSERT_TRUE(gone);
    ASSERT_TRUE(SendCloseAndWait(*gone, 20s));
    ASSERT_EQ(sample.WaitExit(20s), std::optional<DWORD>(0));
  }
  EXPECT_TRUE(SendCloseAndWait(*gone, 300ms));
  EXPECT_TRUE(SendCloseAndWait(TWindowHandle{0}, 300ms));
  EXPECT_FALSE(FindTopLevelWindow("Lumen_courier"));
}

}  // namespace
}  // namespace lumen
