// Plays the user's part in the Windows demo, from a script: waits for a window by its exact
// title, presses one of its buttons or answers a message box, and tells what a box says. Under
// Wine's virtual desktop the programs' windows are not windows of the X server, so the X tools
// cannot find them; this runs on the same desktop and finds them as the system does.
//
//   window-driver await TITLE          exit 0 once a shown window has that title
//   window-driver gone TITLE           exit 0 once none has
//   window-driver click TITLE BUTTON   presses the button with that caption in the window
//   window-driver answer TITLE yes|no|ok
//   window-driver text TITLE           prints the message box's text (UTF-8)
// Every wait ends after a minute with exit status 1; a wrong call exits with 2.
#include <windows.h>

#include <chrono>
#include <string>

#include "tests/support/win32/test_process.h"

namespace {

using namespace std::chrono_literals;

// A cold Wine starts programs slowly, and the demo's server sends the release over seconds.
constexpr auto kWait = 60s;
// The system gives a message box's text this control identifier.
constexpr int kBoxTextId = 0xFFFF;

// The text in UTF-8 on `stream`: Cyrillic titles must reach the script's terminal intact.
void Put(DWORD stream, const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  out += '\n';
  DWORD put = 0;
  ::WriteFile(::GetStdHandle(stream), out.data(), static_cast<DWORD>(out.size()), &put, nullptr);
}

int Fail(const std::wstring& title, const std::wstring& what) {
  Put(STD_ERROR_HANDLE, L"window-driver: " + what + L" \"" + title + L"\"");
  return 1;
}

// Posted as the control itself reports a click, so that the program runs its own handler.
void Press(HWND window, int id, HWND control) {
  ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

int AnswerId(const std::wstring& answer) {
  if (answer == L"yes") return IDYES;
  if (answer == L"no") return IDNO;
  if (answer == L"ok") return IDOK;
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc >= 3 ? argv[1] : L"";
  const std::wstring title = argc >= 3 ? argv[2] : L"";
  if (command == L"gone" && argc == 3)
    return lumen::test::AwaitNoWindow(title, kWait) ? 0 : Fail(title, L"still shows");

  const bool known = (argc == 3 && (command == L"await" || command == L"text")) ||
                     (argc == 4 && (command == L"click" || command == L"answer"));
  if (!known) {
    Put(STD_ERROR_HANDLE,
        L"usage: window-driver await|gone|text TITLE | click TITLE BUTTON | "
        L"answer TITLE yes|no|ok");
    return 2;
  }
  const HWND window = lumen::test::AwaitWindow(title, kWait);
  if (window == nullptr) return Fail(title, L"no window");

  if (command == L"text") {
    wchar_t text[4096] = {};
    ::GetWindowTextW(::GetDlgItem(window, kBoxTextId), text, 4096);
    Put(STD_OUTPUT_HANDLE, text);
  } else if (command == L"click") {
    const HWND button = ::FindWindowExW(window, nullptr, L"Button", argv[3]);
    if (button == nullptr) return Fail(argv[3], L"no button");
    Press(window, ::GetDlgCtrlID(button), button);
  } else if (command == L"answer") {
    const int id = AnswerId(argv[3]);
    if (id == 0) return Fail(argv[3], L"no such answer");
    Press(window, id, ::GetDlgItem(window, id));
  }
  return 0;
}
