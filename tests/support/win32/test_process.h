// Programs a Windows test starts and ends (the sample companion, the updater), waiting for what
// they leave behind (a window, a line in a log) and pressing their buttons. Every wait is bounded.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumen::test {

// A started program, ended with the object if it still runs.
class TTestProcess {
 public:
  // Starts `program` (a path in the ANSI code page) with `arguments`, in `folder` (default: ours).
  // Throws std::runtime_error when it cannot be started.
  explicit TTestProcess(const std::string& program, const std::vector<std::wstring>& arguments = {},
                        const std::string& folder = {});
  ~TTestProcess();
  TTestProcess(const TTestProcess&) = delete;
  TTestProcess& operator=(const TTestProcess&) = delete;

  // Its exit code once it has ended, waiting at most `timeout`; nullopt while it runs.
  std::optional<DWORD> WaitExit(std::chrono::milliseconds timeout);
  DWORD Id() const noexcept { return id_; }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// The first shown top-level window whose title is exactly `title` (compared here, not by the
// system, whose comparison may ignore case), and optionally of process `processId`; waits for
// it at most `timeout`.
HWND AwaitWindow(const std::wstring& title, std::chrono::milliseconds timeout, DWORD processId = 0);
// Waits until no shown top-level window has the exact `title`, at most `timeout`.
bool AwaitNoWindow(const std::wstring& title, std::chrono::milliseconds timeout);
// Waits until `window` has been destroyed, at most `timeout`.
bool AwaitWindowGone(HWND window, std::chrono::milliseconds timeout);

// What a message box says: its static text, which the system gives the identifier 0xFFFF.
std::wstring BoxText(HWND box);
// As a click on the button of `window` with this caption does; false when it has none.
bool PressButton(HWND window, const std::wstring& caption);
// As a click on one of a message box's buttons (IDYES, IDNO, IDOK) does: the box ends with it.
void AnswerBox(HWND box, int button);

// The lines of a text file (none when it does not exist).
std::vector<std::string> ReadLines(const std::string& path);
// Waits until the file has a line that starts with `prefix` and returns it, at most `timeout`.
std::optional<std::string> AwaitLine(const std::string& path, const std::string& prefix,
                                     std::chrono::milliseconds timeout);

}  // namespace lumen::test
