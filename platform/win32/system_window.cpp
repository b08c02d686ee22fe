// Finding a top-level window by title and asking it to close, over the desktop's window list.
//
// The title must match exactly. FindWindowW compares titles without regard to case (on Wine, and
// on some Windows versions too), so its answer is only where the search starts: when the window
// it names is not an exact, shown match, the top-level windows are walked in stacking order.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/owned_ptr.h"
#include "platform/system.h"

namespace lumen {
namespace {

// How often the wait after the close request looks whether the window has gone.
constexpr DWORD kPollMs = 20;
// How long a window that has just been hidden may take to be destroyed before it counts as only
// hidden.
constexpr auto kHiddenGrace = std::chrono::milliseconds(500);

// The window's own title. For a window of another process this is the text the system keeps
// for it, read without sending that process a message, so a hung program cannot hang us here.
std::wstring TitleOf(HWND window) {
  std::wstring title(256, L'\0');
  for (;;) {
    const int length = ::GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    if (length < 0 || static_cast<size_t>(length) + 1 < title.size()) {
      title.resize(length > 0 ? static_cast<size_t>(length) : 0);
      return title;
    }
    title.resize(title.size() * 2);
  }
}

// Shown or minimised (a minimised window keeps WS_VISIBLE); a hidden one counts as withdrawn.
bool IsPresent(HWND window) {
  return ::IsWindow(window) && ::IsWindowVisible(window);
}

bool Matches(HWND window, const std::wstring& title) {
  return IsPresent(window) && TitleOf(window) == title;
}

struct TSearch {
  const std::wstring* title;
  HWND found;
};

BOOL CALLBACK TakeFirstMatch(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<TSearch*>(context);
  if (!Matches(window, *search->title)) return TRUE;
  search->found = window;
  return FALSE;
}

using THandle = TOwnedPtr<void, ::CloseHandle>;

// Waits at most `ms` for `object` (or only the time, without one), answering the messages other
// programs send us meanwhile: the closing program may send to every top-level window (a
// broadcast) and would otherwise wait for us as we wait for it.
void AnswerSentMessages(HANDLE object, DWORD ms) {
  ::MsgWaitForMultipleObjects(object ? 1 : 0, object ? &object : nullptr, FALSE, ms,
                              QS_SENDMESSAGE);
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

HWND ToWindow(const TWindowHandle& handle) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle.id));
}

}  // namespace

std::optional<TWindowHandle> FindTopLevelWindow(const std::string& title) {
  const std::u16string wide16 = AnsiToWide(title);
  const std::wstring wanted(wide16.begin(), wide16.end());
  const HWND first = ::FindWindowW(nullptr, wanted.c_str());
  if (first == nullptr) return std::nullopt;
  HWND found = first;
  if (!Matches(first, wanted)) {
    // EnumWindows goes from the top of the stacking order down.
    TSearch search{&wanted, nullptr};
    ::EnumWindows(&TakeFirstMatch, reinterpret_cast<LPARAM>(&search));
    found = search.found;
  }
  if (found == nullptr) return std::nullopt;
  return TWindowHandle{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(found))};
}

bool SendCloseAndWait(const TWindowHandle& handle, std::chrono::milliseconds timeout) {
  const HWND window = ToWindow(handle);
  if (!IsPresent(window)) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto left = [&deadline] {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return rest.count() > 0 ? static_cast<DWORD>(std::min<int64_t>(rest.count(), INFINITE - 1))
                            : DWORD{0};
  };
  // A program's file stays in use until its process has ended, which comes a little after its
  // window has gone; the file is what the caller replaces next.
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  const THandle process(processId != ::GetCurrentProcessId()
                            ? ::OpenProcess(SYNCHRONIZE, FALSE, processId)
                            : nullptr);

  // Synchronous, as the program's window expects, but never longer than the time we have: a
  // program that does not answer (or asks its user something first) cannot keep us with it.
  // SMTO_ABORTIFHUNG gives up at once on a program that has stopped answering messages.
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                        std::max<DWORD>(left(), 1), &result);
  // Its program may take a moment after the message to destroy the window.
  while (IsPresent(window)) {
    const DWORD rest = left();
    if (rest == 0) return false;
    AnswerSentMessages(nullptr, std::min(rest, kPollMs));
  }
  // A window being destroyed is hidden first and gone a moment later; one still there after that
  // is only hidden, its program running on purpose. A destroyed one means its program is ending,
  // which is given the rest of the time.
  const auto graceEnd = std::chrono::steady_clock::now() + kHiddenGrace;
  while (::IsWindow(window) && std::chrono::steady_clock::now() < graceEnd && left() > 0) {
    AnswerSentMessages(nullptr, kPollMs);
  }
  if (process && !::IsWindow(window)) {
    const HANDLE ending = process.get();
    while (::WaitForSingleObject(ending, 0) == WAIT_TIMEOUT) {
      const DWORD rest = left();
      if (rest == 0) break;
      AnswerSentMessages(ending, rest);
    }
  }
  return true;
}

}  // namespace lumen
