// Echo-less line input on the console, restoring its mode on every exit path, Ctrl+C included.
// The console is read and written in UTF-16, so a Cyrillic password arrives whole whatever the
// console's code page; it is handed on in UTF-8 as the Linux terminal hands it.
#include "tools/zipread/terminal_prompt.h"

#include <windows.h>

#include <string>

#include "platform/codepage.h"

namespace lumen::tools {

namespace {

// The mode to put back if Ctrl+C or a closed console ends the program while echo is off; the
// handler runs on a thread of its own and touches only these.
HANDLE g_input = INVALID_HANDLE_VALUE;
DWORD g_savedMode = 0;
volatile LONG g_restoreOnExit = 0;

BOOL WINAPI RestoreOnBreak(DWORD) {
  if (InterlockedCompareExchange(&g_restoreOnExit, 0, 0) != 0) SetConsoleMode(g_input, g_savedMode);
  return FALSE;  // the default handler ends the program as it would have
}

class TEchoOff {
 public:
  TEchoOff() {
    g_input = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(g_input, &g_savedMode)) return;
    SetConsoleCtrlHandler(RestoreOnBreak, TRUE);
    InterlockedExchange(&g_restoreOnExit, 1);
    const DWORD quiet = (g_savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                        ENABLE_PROCESSED_INPUT;
    active_ = SetConsoleMode(g_input, quiet) != 0;
  }
  ~TEchoOff() {
    if (active_) SetConsoleMode(g_input, g_savedMode);
    InterlockedExchange(&g_restoreOnExit, 0);
    SetConsoleCtrlHandler(RestoreOnBreak, FALSE);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  bool active_ = false;
};

// The prompt goes to the console itself, so that it shows even when standard output carries
// extracted bytes and standard error is redirected.
void ShowOnConsole(const std::wstring& text) {
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(console);
}

}  // namespace

bool StdinIsTerminal() {
  DWORD mode = 0;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return GetFileType(input) == FILE_TYPE_CHAR && GetConsoleMode(input, &mode) != 0;
}

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  // Echo goes off before the prompt shows, so that nothing typed in answer to it is echoed.
  TEchoOff quiet;
  const std::u16string shown = Utf8ToWide(prompt);
  ShowOnConsole(std::wstring(shown.begin(), shown.end()));

  std::wstring line;
  bool ended = false;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) || got == 0) {
      ended = true;
      break;
    }
    if (c == L'\n') break;
    // Ctrl+Z at the start of a line is the console's end of input.
    if (c == 0x1A && line.empty()) {
      ended = true;
      break;
    }
    line.push_back(c);
  }
  // The typed Enter was not echoed either; the next output starts on a line of its own.
  ShowOnConsole(L"\r\n");
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  if (ended && line.empty()) return std::nullopt;
  return WideToUtf8(std::u16string(line.begin(), line.end()));
}

}  // namespace lumen::tools
