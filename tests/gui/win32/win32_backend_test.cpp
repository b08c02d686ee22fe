// The Win32 backend on a real screen: the form it builds, the events it delivers, its message
// boxes, password prompt and question box, each driven from a second thread through the windows'
// own messages, as a person's keys and clicks arrive.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The version of the common controls; needs the types of the header above.
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/win32ui/win32_internal.h"
#include "platform/win32ui/win32_toolkit.h"
#include "tests/gui/backend_contract.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;
using gui::ExpectProgressStaysInsideTheRange;
using gui::Recorder;
using gui::WaitUntil;

// Converts UTF-16 text through WideToAnsi into the byte strings the toolkit takes and returns.
// Expected captions and passwords are built the same way, so comparisons are byte for byte.
std::string Ansi(const char16_t* text) {
  return WideToAnsi(text);
}
// Reinterprets char16_t text as wchar_t, which is 16 bits on Windows, without copying. The result
// points into the argument and lives only as long as it does: a literal here, or wideAddress's
// buffer in the form test.
const wchar_t* W(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

// The updater's window as the window logic describes it.
TFormSpec UpdaterForm() {
  // Each control reads as name, kind, left, top, width and height in client pixels, then caption,
  // tab index and a flag. The tab index is -1 for the labels. The 369 by 119 is the client size
  // the form test checks.
  return {Ansi(u"Модуль обновления"),
          369,
          119,
          {{"Label1", TControlKind::Label, 8, 8, 52, 13, Ansi(u"Источник:"), -1, true},
           {"Label2", TControlKind::Label, 64, 8, 297, 13, "", -1, false},
           {"Label3", TControlKind::Label, 8, 69, 59, 13, Ansi(u"Загружено:"), -1, true},
           {"Label4", TControlKind::Label, 72, 69, 65, 13, Ansi(u"Ожидание..."), -1, true},
           {"Button1", TControlKind::Button, 8, 32, 209, 25, Ansi(u"Проверить наличие обновлений"),
            0, false},
           {"Button2", TControlKind::Button, 224, 32, 137, 25, Ansi(u"Обновить"), 1, false},
           {"ProgressBar1", TControlKind::ProgressBar, 8, 88, 353, 23, "", 2, false}}};
}
// The form's caption in wide form, so that FindWindowW can match the title bar.
const wchar_t* const kFormTitle = W(u"Модуль обновления");

// A message to a window of the UI thread, answered within a deadline rather than never.
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  // With a ten-second timeout, a blocked UI thread makes the driver throw instead of hanging.
  // Drive catches the throw and dismisses the UI thread's windows.
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 10000, &result))
    throw std::runtime_error("the window did not answer message " + std::to_string(message));
  return static_cast<LRESULT>(result);
}

std::wstring TextOf(HWND window) {
  // Allocates one character more than the reported length for the terminator that WM_GETTEXT
  // writes. It then shrinks to the count copied, which excludes the terminator. For "OK" the
  // buffer holds 3 and the string ends with length 2.
  std::wstring text(static_cast<size_t>(Send(window, WM_GETTEXTLENGTH)) + 1, L'\0');
  text.resize(static_cast<size_t>(
      Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  // Longer class names are cut to fit the 64-character buffer. That is enough for the classes the
  // tests compare against.
  GetClassNameW(window, name, 64);
  std::wstring lower = name;
  // Class names are case-insensitive in Win32, so the name is lowered. Tests then compare against
  // lowercase names such as "button", "static" and "edit".
  std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
  return lower;
}

// A visible top-level window of this process with the given title (and class, when given).
HWND WaitForWindow(const wchar_t* title, const wchar_t* windowClass = nullptr) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        found = FindWindowW(windowClass, title);
        // Requires visibility as well as existence, so the driver never acts on a window that is
        // created but not yet shown.
        return found && IsWindowVisible(found);
      },
      "a window");
  return found;
}

// A snapshot taken at enumeration time: later changes to the control's text or position are not
// reflected.
struct Child {
  HWND hwnd;
  std::wstring windowClass;
  std::wstring text;
  RECT rect;  // in the parent's client coordinates
};

// Callback for EnumChildWindows: the LPARAM carries the vector to fill, and returning TRUE keeps
// the enumeration going to the end.
BOOL CALLBACK AddWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

std::vector<Child> ChildrenOf(HWND parent) {
  std::vector<HWND> handles;
  // EnumChildWindows also walks grandchildren, so the size check in the form test counts nested
  // windows too.
  EnumChildWindows(parent, &AddWindow, reinterpret_cast<LPARAM>(&handles));
  std::vector<Child> children;
  for (HWND h : handles) {
    RECT r{};
    GetWindowRect(h, &r);
    // GetWindowRect gives screen coordinates. Mapping from the desktop (nullptr) into the parent
    // treats the RECT as two POINTs. This yields client positions that compare directly with the
    // spec's left and top.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    children.push_back({h, ClassOf(h), TextOf(h), r});
  }
  return children;
}

// Returns the first match in enumeration order. It throws rather than returning null, so a missing
// control becomes a failure Drive reports instead of a message posted to nothing.
HWND ChildWithText(HWND parent, const std::wstring& text) {
  for (const Child& c : ChildrenOf(parent))
    if (c.text == text) return c.hwnd;
  throw std::runtime_error("no control shows the expected text");
}

HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  // GetGUIThreadInfo reads the UI thread's focus from the driver thread, which GetFocus cannot do.
  // If the call fails, the zeroed struct gives a null focus.
  GetGUIThreadInfo(thread, &info);
  return info.hwndFocus;
}

// A key as the keyboard delivers it: down and up through the UI thread's queue.
void PressKey(HWND window, WPARAM key) {
  // lParam 1 is a repeat count of one. 0xC0000001 also sets bits 30 and 31, previous state down
  // and transition, as a real release does. Posting keeps both in the queue, so the UI thread's
  // loop sees Tab and Space as typed keys.
  PostMessageW(window, WM_KEYDOWN, key, 1);
  PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

// A click as the mouse gives it, through the queue, so the driver does not wait for the handler.
void Click(HWND button) {
  // BM_CLICK makes the button send BN_CLICKED to its parent. Because it is posted, the driver goes
  // on while the handler opens a modal box.
  PostMessageW(button, BM_CLICK, 0, 0);
}

// Ends whatever a window or box is waiting for: no answer, No, or closing it.
BOOL CALLBACK Dismiss(HWND window, LPARAM) {
  // The driver cannot tell which kind of window is waiting, so all three endings are posted. A
  // window ignores those it does not act on.
  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  PostMessageW(window, WM_COMMAND, IDNO, 0);
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// One toolkit for the whole process, on the main thread.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Created once, on the thread that runs the tests. Every test then runs its UI side on that
    // same thread through Drive.
    toolkit = CreateWin32Toolkit();
    SetCurrentToolkit(toolkit.get());
  }
  void TearDown() override {
    // Unregisters the toolkit before destroying it, so no current-toolkit pointer outlives the
    // object.
    SetCurrentToolkit(nullptr);
    toolkit.reset();
  }
  // Owns the toolkit for the whole run. Fixtures borrow a raw pointer from it.
  static inline std::unique_ptr<IToolkit> toolkit;
};

// gtest takes ownership of the environment. Registering during static initialisation puts it in
// place before the tests run; the variable exists only to make that call.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

class Win32BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_ = GuiEnvironment::toolkit.get();
    // The thread that owns every window the tests create. Drivers use it for FocusOf and
    // EnumThreadWindows.
    uiThread_ = GetCurrentThreadId();
  }

  // Runs `ui` on this thread while `driver` acts on the windows from another one. A driver that
  // fails, or leaves the UI side waiting, dismisses whatever this thread shows, so the UI side
  // returns and the failure is reported.
  void Drive(const std::function<void()>& ui, const std::function<void()>& driver) {
    // Written only by the driver thread and read after join, which orders the two.
    std::string failure;
    std::atomic<bool> uiDone = false;
    std::thread thread([&] {
      try {
        driver();
        // After acting, the driver waits for the UI side to return. A failed wait lands in the
        // catch just like a failed action.
        WaitUntil([&] { return uiDone.load(); }, "the window or box to finish");
      } catch (const std::exception& e) {
        failure = e.what();
      }
      // On success uiDone is already true and this loop is skipped. Otherwise it dismisses the UI
      // thread's windows every 100 ms until ui returns, because one round may close only a box and
      // leave the form open.
      while (!uiDone) {
        EnumThreadWindows(uiThread_, &Dismiss, 0);
        std::this_thread::sleep_for(100ms);
      }
    });
    // The UI side must run here: the windows belong to this thread, and only its loop delivers
    // their messages.
    ui();
    uiDone = true;
    thread.join();
    // The driver's failure is reported on the test thread after the join.
    if (!failure.empty()) FAIL() << failure;
  }

  IToolkit* toolkit_ = nullptr;
  DWORD uiThread_ = 0;
};

// Expected look of one control, found by its text.
struct ControlLook {
  const char16_t* windowClass;
  const char16_t* text;
  int left, top;
  int width, height;  // -1: sized to its text
};

TEST_F(Win32BackendTest, BuildsTheFormFromItsSpecInTheDesignFont) {
  Recorder events;
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  // Longer than the label: it is cut off, not widened.
  const std::string address =
      "http://127.0.0.1:8470/quorvale/" + std::string(80, 'x') + "/Lumen_Courier.zip";
  // Eighty x's make the text wider than Label2's 297 pixels, and the expected rect stays 297 wide.
  // The text is ASCII, so widening it char by char below yields the text the label shows.
  window->SetCaption("Label2", address);
  const std::wstring wideAddress(address.begin(), address.end());
  // Order does not matter: each entry is matched to a control by its text.
  const ControlLook expected[] = {
      {u"static", u"Источник:", 8, 8, -1, -1},
      {u"static", reinterpret_cast<const char16_t*>(wideAddress.c_str()), 64, 8, 297, 13},
      {u"static", u"Загружено:", 8, 69, -1, -1},
      {u"static", u"Ожидание...", 72, 69, -1, -1},
      {u"button", u"Проверить наличие обновлений", 8, 32, 209, 25},
      {u"button", u"Обновить", 224, 32, 137, 25},
      {u"msctls_progress32", u"", 8, 88, 353, 23}};
  Drive([&] { toolkit_->Run(); },
        [&] {
          const HWND form = WaitForWindow(kFormTitle);
          RECT client{};
          GetClientRect(form, &client);
          // The client area, not the frame, has the spec's 369 by 119.
          EXPECT_EQ(client.right, 369);
          EXPECT_EQ(client.bottom, 119);
          const LONG style = GetWindowLongW(form, GWL_STYLE);
          EXPECT_TRUE(style & WS_SYSMENU);
          EXPECT_TRUE(style & WS_MINIMIZEBOX);
          EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "the window offers to maximise";
          EXPECT_FALSE(style & WS_THICKFRAME) << "the window can be resized";
          RECT frame{};
          GetWindowRect(form, &frame);
          // A centred frame has left plus right equal to the screen width. For example, a 400-wide
          // frame on a 1920 screen spans 760 to 1160, and the sum is 1920. The 2-pixel slack
          // allows for an odd remainder.
          EXPECT_NEAR(frame.left + frame.right, GetSystemMetrics(SM_CXSCREEN), 2) << "not centred";
          EXPECT_NEAR(frame.top + frame.bottom, GetSystemMetrics(SM_CYSCREEN), 2) << "not centred";

          const std::vector<Child> children = ChildrenOf(form);
          // A failed ASSERT here returns from the driver lambda without closing the form. Drive's
          // wait and dismissal then end Run.
          ASSERT_EQ(children.size(), std::size(expected));
          const HDC dc = GetDC(form);
          // The LOGFONT height for 8 points at the screen's DPI, negative for character height. At
          // 96 DPI, MulDiv(8, 96, 72) rounds 10.67 to 11, giving -11.
          const int pixels = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
          for (const ControlLook& e : expected) {
            const std::wstring text = W(e.text);
            const auto c = std::find_if(children.begin(), children.end(),
                                        [&](const Child& c) { return c.text == text; });
            ASSERT_NE(c, children.end()) << "no control shows " << WideToUtf8(e.text);
            SCOPED_TRACE(WideToUtf8(e.text));
            EXPECT_EQ(c->windowClass, W(e.windowClass));
            EXPECT_EQ(c->rect.left, e.left);
            EXPECT_EQ(c->rect.top, e.top);
            const auto font = reinterpret_cast<HFONT>(Send(c->hwnd, WM_GETFONT));
            LOGFONTW look{};
            ASSERT_TRUE(font && GetObjectW(font, sizeof(look), &look));
            EXPECT_STREQ(look.lfFaceName, L"Tahoma");
            EXPECT_EQ(look.lfHeight, pixels);
            // The face the screen really draws with: Tahoma must be installed, not stood in for.
            const HGDIOBJ old = SelectObject(dc, font);
            wchar_t face[LF_FACESIZE] = {};
            GetTextFaceW(dc, LF_FACESIZE, face);
            EXPECT_STREQ(face, L"Tahoma");
            SIZE extent{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            SelectObject(dc, old);
            // A -1 width or height means the label is sized to its text: the measured extent and
            // the font's tmHeight.
            EXPECT_EQ(c->rect.right - c->rect.left, e.width < 0 ? extent.cx : e.width);
            EXPECT_EQ(c->rect.bottom - c->rect.top, e.height < 0 ? metrics.tmHeight : e.height);
          }
          ReleaseDC(form, dc);
          // The first control in tab order has the keyboard.
          EXPECT_EQ(FocusOf(uiThread_), ChildWithText(form, W(u"Проверить наличие обновлений")));
          PostMessageW(form, WM_CLOSE, 0, 0);
        });
  // A single close query: the form closed on the first WM_CLOSE.
  EXPECT_EQ(events.closeQueries, 1);
  // Captions come back byte for byte in the code page they were given in.
  EXPECT_EQ(window->Caption("Label4"), Ansi(u"Ожидание..."));
  // Read after Run has ended. Label2 gives back the whole address, though the screen cut it off.
  EXPECT_EQ(window->Caption("Label2"), address);
  // An unknown control name throws rather than returning an empty caption.
  EXPECT_THROW(window->Caption("Label9"), std::exception);
}

TEST_F(Win32BackendTest, ShowsTheProgramIconAndVisualStylesFromItsResources) {
  Recorder events;
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  Drive([&] { toolkit_->Run(); },
        [&] {
          const HWND form = WaitForWindow(kFormTitle);
          // The small class icon, expected as a 16 by 16, 32-bit colour bitmap.
          const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(form, GCLP_HICONSM));
          ASSERT_NE(icon, nullptr) << "the window shows no icon";
          ICONINFO info{};
          ASSERT_TRUE(GetIconInfo(icon, &info));
          BITMAP colour{};
          GetObjectW(info.hbmColor, sizeof(colour), &colour);
          EXPECT_EQ(colour.bmWidth, 16);
          EXPECT_EQ(colour.bmHeight, 16);
          EXPECT_EQ(colour.bmBitsPixel, 32);
          // GetIconInfo creates copies of both bitmaps, which the caller must delete.
          DeleteObject(info.hbmColor);
          DeleteObject(info.hbmMask);
          // The manifest brings version 6 of the common controls, which draws visual styles:
          // the buttons and the bar are of that version.
          SIZE ideal{};
          // BCM_GETIDEALSIZE is handled only by version 6 buttons; an older button returns 0.
          EXPECT_TRUE(Send(ChildWithText(form, W(u"Обновить")), BCM_GETIDEALSIZE, 0,
                           reinterpret_cast<LPARAM>(&ideal)))
              << "the buttons are not those of version 6 of the common controls";
          PostMessageW(form, WM_CLOSE, 0, 0);
        });
}

TEST_F(Win32BackendTest, KeyboardFollowsTabOrderAndClicksNameTheirButton) {
  Recorder events;
  // Created out of their tab order, so only the tab order can be followed.
  TFormSpec spec{"Tab order", 369, 119, {}};
  spec.controls.push_back({"Button1", TControlKind::Button, 8, 32, 100, 25, "One", 0, false});
  spec.controls.push_back({"Button3", TControlKind::Button, 224, 32, 100, 25, "Three", 2, false});
  // A tab stop in the form, but nothing to type into: Tab goes past it.
  spec.controls.push_back(
      {"ProgressBar1", TControlKind::ProgressBar, 8, 88, 353, 23, "", 3, false});
  spec.controls.push_back({"Button2", TControlKind::Button, 116, 32, 100, 25, "Two", 1, false});
  auto window = toolkit_->CreateForm(spec, events);
  Drive([&] { toolkit_->Run(); },
        [&] {
          const HWND form = WaitForWindow(L"Tab order");
          const HWND one = ChildWithText(form, L"One");
          const HWND two = ChildWithText(form, L"Two");
          const HWND three = ChildWithText(form, L"Three");
          // Presses the key on whatever has focus, as a keyboard does. It then waits for the
          // expected focus and the total click count, Space clicking and Tab moving.
          const auto pressOnFocus = [&](WPARAM key, HWND expectedFocus, size_t clicks) {
            PressKey(FocusOf(uiThread_), key);
            WaitUntil([&] { return FocusOf(uiThread_) == expectedFocus; }, "the focus to move");
            WaitUntil([&] { return events.Clicks().size() == clicks; }, "the clicks");
          };
          EXPECT_EQ(FocusOf(uiThread_), one);
          pressOnFocus(VK_SPACE, one, 1);
          pressOnFocus(VK_TAB, two, 1);
          pressOnFocus(VK_SPACE, two, 2);
          pressOnFocus(VK_TAB, three, 2);
          // Tab from Three skips the progress bar and wraps to One.
          pressOnFocus(VK_TAB, one, 2);
          Click(three);
          WaitUntil([&] { return events.Clicks().size() == 3; }, "the click");
          PostMessageW(form, WM_CLOSE, 0, 0);
        });
  // Clicks are recorded by control name, in the order they arrived.
  EXPECT_EQ(events.Clicks(), (std::vector<std::string>{"Button1", "Button2", "Button3"}));
}

TEST_F(Win32BackendTest, CloseQueryCanRefuseAndDisabledButtonsStayDisabled) {
  Recorder events;
  // Read by the close query on the UI thread while the driver writes it.
  std::atomic<bool> allowClose = false;
  events.onCloseQuery = [&] { return allowClose.load(); };
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  // Enabled state is set and read back before the form is ever shown.
  window->SetEnabled("Button2", false);
  EXPECT_FALSE(window->Enabled("Button2"));
  EXPECT_TRUE(window->Enabled("Button1"));
  Drive([&] { toolkit_->Run(); },
        [&] {
          const HWND form = WaitForWindow(kFormTitle);
          EXPECT_FALSE(IsWindowEnabled(ChildWithText(form, W(u"Обновить"))));
          PostMessageW(form, WM_CLOSE, 0, 0);
          WaitUntil([&] { return events.closeQueries == 1; }, "the close query");
          // A refused close has no event to wait for, so the driver waits briefly and then checks
          // the window is still there.
          std::this_thread::sleep_for(200ms);
          EXPECT_TRUE(IsWindowVisible(form)) << "the refused close closed the window";
          allowClose = true;
          PostMessageW(form, WM_CLOSE, 0, 0);
        });
  // One query refused and one allowed.
  EXPECT_EQ(events.closeQueries, 2);
}

TEST_F(Win32BackendTest, ClosingWhileAHandlerProcessesMessagesEndsTheLoopAfterIt) {
  Recorder events;
  std::atomic<bool> closing = false;
  bool handlerFinished = false;
  std::unique_ptr<IWindow> window;
  events.onCloseQuery = [&] {
    closing = true;
    return true;
  };
  // The click handler runs on the UI thread and keeps messages flowing with ProcessMessages. The
  // WM_CLOSE arrives inside it, and the close query sets closing. Run must end only after the
  // handler returns.
  events.onClick = [&](const std::string&) {
    // A download keeps the window alive this way; the window may close meanwhile.
    while (!closing) {
      window->ProcessMessages();
      std::this_thread::sleep_for(5ms);
    }
    // Runs after the window has closed: the window object must still take and later report the
    // position, which is checked as 50.
    window->SetProgressPosition("ProgressBar1", 50);  // the window must still be usable
    window->ProcessMessages();
    handlerFinished = true;
  };
  window = toolkit_->CreateForm(UpdaterForm(), events);
  Drive([&] { toolkit_->Run(); },
        [&] {
          const HWND form = WaitForWindow(kFormTitle);
          Click(ChildWithText(form, W(u"Проверить наличие обновлений")));
          WaitUntil([&] { return events.Clicks().size() == 1; }, "the click");
          PostMessageW(form, WM_CLOSE, 0, 0);
          // Waits for the form to hide, not for Run; Drive then waits for the UI side.
          WaitUntil([&] { return !IsWindowVisible(form); }, "the window to go");
        });
  EXPECT_TRUE(handlerFinished);
  EXPECT_EQ(window->ProgressPosition("ProgressBar1"), 50);
}

TEST_F(Win32BackendTest, AFailureInAHandlerEndsTheLoopAndComesOutOfRun) {
  Recorder events;
  // The handler's exception must leave Run on the UI thread, where EXPECT_THROW catches it.
  events.onClick = [](const std::string&) { throw std::runtime_error("handler failed"); };
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  Drive([&] { EXPECT_THROW(toolkit_->Run(), std::runtime_error); },
        [&] { Click(ChildWithText(WaitForWindow(kFormTitle), W(u"Обновить"))); });
  EXPECT_EQ(events.Clicks(), std::vector<std::string>{"Button2"});
}

struct BoxCase {
  const char* name;
  const char16_t* text;
  const char16_t* caption;
  uint32_t flags;
  int press;                // the button pressed
  std::vector<int> absent;  // buttons the box must not offer
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << c.name;
}

class Win32MessageBoxTest : public Win32BackendTest,
                            public ::testing::WithParamInterface<BoxCase> {};

// The window's boxes come from a handler, owned by the window, with the flags' buttons; once
// answered, the keyboard is back where it was.
TEST_P(Win32MessageBoxTest, IsOwnedByTheWindowAndAnswersWithThePressedButton) {
  const BoxCase& c = GetParam();
  Recorder events;
  std::unique_ptr<IWindow> window;
  std::atomic<int> answer = -1;
  events.onClick = [&](const std::string&) {
    // The box opens from inside the click handler, modal on the UI thread. The answer is atomic
    // because the driver polls it.
    answer = window->MessageBox(Ansi(c.text), Ansi(c.caption), c.flags);
  };
  window = toolkit_->CreateForm(UpdaterForm(), events);
  Drive([&] { toolkit_->Run(); },
        [&] {
          const HWND form = WaitForWindow(kFormTitle);
          // A click gives its button the keyboard, as a mouse's does.
          const HWND focused = ChildWithText(form, W(u"Обновить"));
          Click(focused);
          // #32770 is the system dialog class that message boxes use.
          const HWND box = WaitForWindow(W(c.caption), L"#32770");
          EXPECT_EQ(GetWindow(box, GW_OWNER), form);
          bool textShown = false;
          for (const Child& child : ChildrenOf(box)) textShown |= child.text == W(c.text);
          EXPECT_TRUE(textShown) << "the box does not show its text";
          // A null from GetDlgItem means the box has no button with that ID.
          for (int id : c.absent) EXPECT_EQ(GetDlgItem(box, id), nullptr) << "button " << id;
          const HWND button = GetDlgItem(box, c.press);
          ASSERT_NE(button, nullptr);
          Click(button);
          WaitUntil([&] { return answer != -1; }, "the answer");
          // The focus must return to the Обновить button that the click had focused.
          WaitUntil([&] { return FocusOf(uiThread_) == focused; }, "the focus to come back");
          PostMessageW(form, WM_CLOSE, 0, 0);
        });
  // MessageBox returns the ID of the pressed button.
  EXPECT_EQ(answer, c.press);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, Win32MessageBoxTest,
    ::testing::Values(BoxCase{"Information",
                              u"Для вашей программы обновлений нет.",
                              u"Информация",
                              kMbOk | kMbIconInformation,
                              kIdOk,
                              {kIdYes, kIdNo}},
                      BoxCase{"Warning",
                              u"Сервис не доступен, попробуйте позже.",
                              u"Внимание",
                              kMbOk | kMbIconWarning,
                              kIdOk,
                              {kIdYes, kIdNo}},
                      BoxCase{"QuestionYes",
                              u"Доступно новая версия программы!\nУстановить сейчас?",
                              u"Информация",
                              kMbYesNo | kMbIconQuestion,
                              kIdYes,
                              {kIdOk}},
                      BoxCase{"QuestionNo",
                              u"Доступно новая версия программы!\nУстановить сейчас?",
                              u"Информация",
                              kMbYesNo | kMbIconQuestion,
                              kIdNo,
                              {kIdOk}}),
    [](const auto& info) { return std::string(info.param.name); });

// How the password prompt is ended.
enum class Answer { Ok, Cancel, CloseBox };

struct PromptCase {
  const char* name;
  std::wstring put;     // set as the field's text
  size_t typedLetters;  // then typed, one 'a' at a time
  Answer answer;
  bool accepted;
  std::string expected;  // the password left by the prompt
};

void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.name;
}

class Win32PasswordPromptTest : public Win32BackendTest,
                                public ::testing::WithParamInterface<PromptCase> {};

TEST_P(Win32PasswordPromptTest, HandsBackTheTypedTextOrNothing) {
  const PromptCase& c = GetParam();
  std::string password = "kept";
  bool accepted = false;
  Drive(
      [&] {
        // Modal. It returns whether the password was accepted and overwrites the password only
        // then, so cancelled cases keep "kept".
        accepted = toolkit_->PasswordPrompt("Password for \"a.exe\"", "Enter password: ", password);
      },
      [&] {
        const HWND box = WaitForWindow(L"Password for \"a.exe\"");
        HWND edit = nullptr;
        for (const Child& child : ChildrenOf(box))
          if (child.windowClass == L"edit") edit = child.hwnd;
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD);
        EXPECT_EQ(Send(edit, EM_GETPASSWORDCHAR), L'*');
        EXPECT_EQ(FocusOf(uiThread_), edit);
        // Laid out in dialog units of its own font.
        RECT units{0, 0, 180, 63};
        MapDialogRect(box, &units);
        RECT client{};
        GetClientRect(box, &client);
        EXPECT_EQ(client.right, units.right);
        EXPECT_EQ(client.bottom, units.bottom);
        // Called only for its throw: a missing prompt text fails the driver.
        ChildWithText(box, L"Enter password: ");

        Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.put.c_str()));
        // WM_SETTEXT is not bound by an edit's text limit. The posted WM_CHARs go through the
        // typing path, where the limit applies.
        for (size_t i = 0; i < c.typedLetters; ++i) PostMessageW(edit, WM_CHAR, L'a', 1);
        // The expected length is capped at 255. TooLong types 300 letters and the field keeps 255;
        // Latin expects 6.
        const size_t length = std::min<size_t>(c.put.size() + c.typedLetters, 255);
        WaitUntil([&] { return static_cast<size_t>(Send(edit, WM_GETTEXTLENGTH)) == length; },
                  "the typed text");
        // The length wait is met at 255. The pause lets the remaining letters be processed and
        // refused before the prompt is answered.
        std::this_thread::sleep_for(100ms);  // letters beyond the limit
        switch (c.answer) {
          case Answer::Ok:
            Click(ChildWithText(box, L"OK"));
            break;
          case Answer::Cancel:
            Click(ChildWithText(box, L"Cancel"));
            break;
          case Answer::CloseBox:
            PostMessageW(box, WM_CLOSE, 0, 0);
            break;
        }
      });
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(password, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, Win32PasswordPromptTest,
    ::testing::Values(
        PromptCase{"Latin", L"s3cret", 0, Answer::Ok, true, "s3cret"},
        // What the archiver gets is in the ANSI code page, as every text of the interface.
        PromptCase{"Cyrillic", W(u"пароль"), 0, Answer::Ok, true, Ansi(u"пароль")},
        PromptCase{"Cancelled", L"s3cret", 0, Answer::Cancel, false, "kept"},
        PromptCase{"Closed", L"s3cret", 0, Answer::CloseBox, false, "kept"},
        // Longer than the field takes.
        PromptCase{"TooLong", L"", 300, Answer::Ok, true, std::string(255, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuestionCase {
  const char* name;
  std::vector<int> buttons;
  std::vector<const wchar_t*> texts;  // left to right
  // Closing the box answers kIdCancel, which is never among the offered buttons.
  int press;                          // an offered answer, or kIdCancel to close the box
};

void PrintTo(const QuestionCase& c, std::ostream* os) {
  *os << c.name;
}

class Win32QuestionBoxTest : public Win32BackendTest,
                             public ::testing::WithParamInterface<QuestionCase> {};

// The archiver's questions: the answers in the order asked, the first one default.
TEST_P(Win32QuestionBoxTest, OffersTheAnswersInOrderAndReturnsThePressedOne) {
  const QuestionCase& c = GetParam();
  int answer = -1;
  Drive(
      [&] { answer = toolkit_->QuestionBox("Overwrite file \"a\"?", "Confirm", c.buttons); },
      [&] {
        const HWND box = WaitForWindow(L"Confirm", L"#32770");
        std::vector<Child> buttons;
        for (const Child& child : ChildrenOf(box))
          if (child.windowClass == L"button") buttons.push_back(child);
        // Sorted by left edge, so buttons read left to right whatever the enumeration order.
        std::sort(buttons.begin(), buttons.end(),
                  [](const Child& a, const Child& b) { return a.rect.left < b.rect.left; });
        ASSERT_EQ(buttons.size(), c.buttons.size());
        for (size_t i = 0; i < buttons.size(); ++i) {
          EXPECT_EQ(buttons[i].text, c.texts[i]);
          EXPECT_EQ(GetDlgCtrlID(buttons[i].hwnd), c.buttons[i]);
          // The low four style bits hold the button type. Only the first answer is
          // BS_DEFPUSHBUTTON.
          EXPECT_EQ((GetWindowLongW(buttons[i].hwnd, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON, i == 0)
              << "the first answer is the default one";
        }
        if (c.press == kIdCancel) {
          PostMessageW(box, WM_CLOSE, 0, 0);
        } else {
          Click(GetDlgItem(box, c.press));
        }
      });
  // The ID of the pressed button, or kIdCancel when the box was closed.
  EXPECT_EQ(answer, c.press);
}

INSTANTIATE_TEST_SUITE_P(
    Questions, Win32QuestionBoxTest,
    ::testing::Values(QuestionCase{"Overwrite",
                                   {kIdYes, kIdNo, kIdYesToAll, kIdNoToAll},
                                   {L"&Yes", L"&No", L"Yes to &All", L"N&o to All"},
                                   kIdYesToAll},
                      QuestionCase{
                          "LongName", {kIdAbort, kIdIgnore}, {L"&Abort", L"&Ignore"}, kIdIgnore},
                      QuestionCase{"DiskFullClosed",
                                   {kIdAbort, kIdRetry, kIdIgnore},
                                   {L"&Abort", L"&Retry", L"&Ignore"},
                                   kIdCancel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32BackendTest, QuestionBoxRefusesAnswersItCannotOffer) {
  // An empty list, a list containing kIdOk, and a duplicate must each throw. No Drive runs here,
  // so a shown box would wait with nothing to answer it.
  EXPECT_THROW(toolkit_->QuestionBox("?", "Confirm", {}), std::exception);
  EXPECT_THROW(toolkit_->QuestionBox("?", "Confirm", {kIdYes, kIdOk}), std::exception);
  EXPECT_THROW(toolkit_->QuestionBox("?", "Confirm", {kIdYes, kIdYes}), std::exception);
}

TEST_F(Win32BackendTest, ProgressPositionStaysInsideTheRange) {
  Recorder events;
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  // The shared backend contract, run on a Win32 form without starting its loop.
  ExpectProgressStaysInsideTheRange(*window);
}

}  // namespace
}  // namespace lumen
