// Finding the companion program's window by title and asking it to close, against windows of
// another process on a private Xvfb server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/system.h"
#include "tests/support/posix/x_test_window.h"
#include "tests/support/posix/xvfb.h"

// After gtest: Xlib's macros (None, Bool, Status) clash with gtest's own names.
#include <X11/Xlib.h>

namespace lumen {
namespace {

using test::ScopedXvfb;
using test::TestWindowProcess;
using test::TestWindowSpec;
using OnClose = TestWindowSpec::OnClose;
using namespace std::chrono_literals;

// Each suite derived from this fixture makes one ScopedXvfb before its first test and drops it
// after its last. Every test of the suite therefore shares one server, and a window one test
// leaves behind would still be there for the next.
class XServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ScopedXvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static inline std::unique_ptr<ScopedXvfb> server_;
};

// ---- finding ----

struct FindCase {
  const char* name;
  TestWindowSpec spec;
  std::vector<std::pair<std::string, bool>> queries;  // UTF-8 title asked for, found or not
};
void PrintTo(const FindCase& c, std::ostream* os) {
  *os << c.name;
}

// iconic and withdrawn copy framed and change only wmState. As their case names show, 3 stands for
// minimised and 0 for withdrawn, so the frame stays the same and only the state varies.
std::vector<FindCase> FindCases() {
  const std::string cyrillic = "Люмен Курьер";
  TestWindowSpec netOnly;
  netOnly.netWmName = cyrillic;
  TestWindowSpec wmOnly;
  wmOnly.wmName = "Lumen_courier";
  TestWindowSpec wmUtf8;
  wmUtf8.wmName = cyrillic;
  wmUtf8.wmNameType = TestWindowSpec::NameType::kUtf8String;
  TestWindowSpec both;
  both.netWmName = "Lumen_courier";
  both.wmName = "Old title";
  TestWindowSpec framed;
  framed.netWmName = "Lumen_courier";
  framed.framed = true;
  TestWindowSpec iconic = framed;
  iconic.wmState = 3;
  TestWindowSpec withdrawn = framed;
  withdrawn.wmState = 0;
  TestWindowSpec unmapped;
  unmapped.netWmName = "Lumen_courier";
  unmapped.mapped = false;
  // Only the exact whole title matches: a different case (Lumen_Courier, люмен курьер), a prefix
  // (Люмен), an extension (Lumen_courier2), a trailing space and the empty string all miss.
  return {
      {"NetWmNameCyrillic",
       netOnly,
       {{cyrillic, true}, {"Люмен", false}, {"люмен курьер", false}, {cyrillic + " ", false}}},
      {"WmNameLatin",
       wmOnly,
       {{"Lumen_courier", true}, {"Lumen_Courier", false}, {"Lumen_courier2", false}, {"", false}}},
      {"WmNameUtf8", wmUtf8, {{cyrillic, true}}},
      {"NetWmNameWinsOverWmName", both, {{"Lumen_courier", true}, {"Old title", false}}},
      {"ClientInsideManagerFrame", framed, {{"Lumen_courier", true}}},
      {"MinimisedStillCounts", iconic, {{"Lumen_courier", true}}},
      {"WithdrawnDoesNotCount", withdrawn, {{"Lumen_courier", false}}},
      {"NeverShownDoesNotCount", unmapped, {{"Lumen_courier", false}}},
  };
}

class FindTopLevelWindowTest : public XServerTest,
                               public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTopLevelWindowTest, MatchesTheWholeTitleExactly) {
  const FindCase& c = GetParam();
  TestWindowProcess window(c.spec);
  for (const auto& [utf8Title, expected] : c.queries) {
    SCOPED_TRACE(utf8Title);
    // The lookup takes the title as Utf8ToAnsi gives it, not as UTF-8. The Cyrillic cases pass
    // only if that conversion agrees with the lookup's reading of the window's title.
    const std::optional<TWindowHandle> found = FindTopLevelWindow(Utf8ToAnsi(utf8Title));
    // ASSERT ends the loop at the first wrong answer, so the handle comparison below runs only for
    // a title that was both expected and found.
    ASSERT_EQ(found.has_value(), expected);
    // The handle names the application's own window, never a frame around it.
    if (found) {
      EXPECT_EQ(found->id, window.Window());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, FindTopLevelWindowTest, ::testing::ValuesIn(FindCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// upper is created after lower, so it is expected to be on top. Returning lower would mean the
// lookup takes the first match rather than the topmost.
TEST_F(XServerTest, FindPrefersTheTopmostOfTwoWindowsWithOneTitle) {
  TestWindowSpec spec;
  spec.netWmName = "Lumen_courier";
  TestWindowProcess lower(spec);
  TestWindowProcess upper(spec);
  const std::optional<TWindowHandle> found = FindTopLevelWindow("Lumen_courier");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, upper.Window());
}

// ---- closing ----

struct CloseCase {
  const char* name;
  OnClose onClose;
  bool framed;
  bool closes;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class SendCloseAndWaitTest : public XServerTest, public ::testing::WithParamInterface<CloseCase> {};

// Each case pairs an answer the window gives to the close request with whether it sits in a frame.
// closes says whether SendCloseAndWait must report the window gone.
TEST_P(SendCloseAndWaitTest, ReportsWhetherTheWindowWent) {
  const CloseCase& c = GetParam();
  TestWindowSpec spec;
  spec.netWmName = "Lumen_courier";
  spec.framed = c.framed;
  spec.onClose = c.onClose;
  TestWindowProcess window(spec);
  const std::optional<TWindowHandle> found = FindTopLevelWindow("Lumen_courier");
  ASSERT_TRUE(found);

  // A window that stays is only given a short while, so the test does not sit out the default.
  const bool closed = SendCloseAndWait(*found, c.closes ? 10s : 300ms);
  EXPECT_EQ(closed, c.closes);
  // This is checked in every case, so a window that stays (Ignores, MinimisesInstead) still proves
  // the request was delivered rather than lost.
  EXPECT_TRUE(window.CloseRequestArrived()) << "the window never saw WM_DELETE_WINDOW";
  // The title is searched again: a withdrawn window must drop out just as a destroyed one does,
  // and one that stayed must still be found.
  EXPECT_EQ(FindTopLevelWindow("Lumen_courier").has_value(), !c.closes);
  if (c.onClose == OnClose::kDestroy) {
    EXPECT_TRUE(window.ExitedCleanly());
  }
}

// MinimisesInstead is framed, so a window that turns iconic inside its frame must still count as
// open, as in MinimisedStillCounts.
INSTANTIATE_TEST_SUITE_P(
    Answers, SendCloseAndWaitTest,
    ::testing::Values(CloseCase{"Destroys", OnClose::kDestroy, false, true},
                      CloseCase{"DestroysInFrame", OnClose::kDestroy, true, true},
                      CloseCase{"Withdraws", OnClose::kWithdraw, false, true},
                      CloseCase{"WithdrawsInFrame", OnClose::kWithdraw, true, true},
                      CloseCase{"Ignores", OnClose::kIgnore, false, false},
                      CloseCase{"MinimisesInstead", OnClose::kMinimise, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// CountForeignError stands in for the application's own handler. Once a handler is installed, an X
// error is counted instead of reaching Xlib's default handler, which would end the process.
int g_foreignErrors = 0;
int CountForeignError(Display*, XErrorEvent*) {
  ++g_foreignErrors;
  return 0;
}

TEST_F(XServerTest, VanishedWindowCountsAsClosedAndLeavesOtherErrorHandlingAlone) {
  TestWindowSpec spec;
  spec.netWmName = "Lumen_courier";
  std::optional<TWindowHandle> gone;
  {
    // The window is closed and its process has exited before the block ends, so gone keeps the id
    // of a window the server no longer has.
    TestWindowProcess window(spec);
    gone = FindTopLevelWindow("Lumen_courier");
    ASSERT_TRUE(gone);
    ASSERT_TRUE(SendCloseAndWait(*gone));
    ASSERT_TRUE(window.ExitedCleanly());
  }

  // The application's own handler, on its own connection, must see its errors before and after
  // our calls: ours only absorb errors on the connections they open.
  g_foreignErrors = 0;
  // The handler is process-wide. XSetErrorHandler returns the previous one, which is put back at
  // the end so later tests keep it.
  const XErrorHandler before = XSetErrorHandler(&CountForeignError);
  Display* own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  // XSync waits for the server's answer, so the BadWindow error for the vanished id reaches the
  // handler before the count is read.
  const auto provoke = [&] {
    XWindowAttributes attributes;
    XGetWindowAttributes(own, static_cast<Window>(gone->id), &attributes);
    XSync(own, False);
  };
  provoke();
  EXPECT_EQ(g_foreignErrors, 1);

  // Asking a window that no longer exists raises BadWindow on our connection; that must not end
  // the process, and the window is as closed as it gets.
  EXPECT_TRUE(SendCloseAndWait(*gone, 300ms));
  // This id was never given to a window by the test, and it is expected to be reported as closed
  // just like a vanished one.
  EXPECT_TRUE(SendCloseAndWait(TWindowHandle{0x7FFFFFF}, 300ms));
  EXPECT_FALSE(FindTopLevelWindow("Lumen_courier"));

  provoke();
  // A count of 2 shows the calls above left the process-wide handler in place for the
  // application's own connection.
  EXPECT_EQ(g_foreignErrors, 2);
  XCloseDisplay(own);
  XSetErrorHandler(before);
}

// This test does not use XServerTest, so no Xvfb runs. DISPLAY is first unset, then pointed at a
// display the test expects nothing to answer on. Unlike a vanished window, an unreachable server
// makes SendCloseAndWait report false.
TEST(NoXServer, NothingIsFoundAndNothingCloses) {
  for (const char* display : {static_cast<const char*>(nullptr), ":4093"}) {
    SCOPED_TRACE(display ? display : "(unset)");
    // getenv's pointer may not survive setenv, so the value is copied into previous before DISPLAY
    // changes.
    const char* saved = std::getenv("DISPLAY");
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    if (display) {
      ::setenv("DISPLAY", display, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    EXPECT_FALSE(FindTopLevelWindow("Lumen_courier"));
    EXPECT_FALSE(SendCloseAndWait(TWindowHandle{0x400001}, 100ms));
    // DISPLAY is restored after each round, so the second round and later tests start from the
    // runner's own value.
    if (previous) {
      ::setenv("DISPLAY", previous->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
}

}  // namespace
}  // namespace lumen
