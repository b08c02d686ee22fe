// Starting and ending test programs on Windows, bounded waits for their windows and logs, and
// their buttons pressed as a click presses them.
#include "tests/support/win32/test_process.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace lumen::test {
namespace {

// Interval between checks in Await.
constexpr auto kPoll = std::chrono::milliseconds(20);

// Converts through std::filesystem::path, which on Windows reads a narrow string in the process
// code page.
std::wstring Wide(const std::string& ansi) {
  return std::filesystem::path(ansi).wstring();
}

// Quoted as the C runtime splits a command line: backslashes double only before a quote.
std::wstring Quote(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1, so the backslashes stay literal and the quote is
    // escaped; elsewhere they pass through unchanged.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that the closing quote is not escaped.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The check runs once before the deadline is compared, so even a zero timeout tries once.
// Otherwise it polls every 20 ms and may overrun the timeout by one poll plus one check.
template <typename Check>
bool Await(std::chrono::milliseconds timeout, Check check) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

struct TWindowQuery {
  const std::wstring* title;
  DWORD processId;
  HWND found;
};

// EnumWindows callback: returning TRUE moves on and FALSE stops at the first match. A processId of
// 0 accepts any owner. The title is read up to 511 characters.
BOOL CALLBACK TakeWindow(HWND window, LPARAM context) {
  auto* query = reinterpret_cast<TWindowQuery*>(context);
  if (!::IsWindowVisible(window)) return TRUE;
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (query->processId != 0 && owner != query->processId) return TRUE;
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  // The whole title must match exactly, including case.
  if (*query->title != text) return TRUE;
  query->found = window;
  return FALSE;
}

// Searches only top-level windows and returns nullptr when none matches.
HWND FindExact(const std::wstring& title, DWORD processId) {
  TWindowQuery query{&title, processId, nullptr};
  ::EnumWindows(&TakeWindow, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

}  // namespace

// The program is passed both as the application name and as the first quoted token of the command
// line. CreateProcessW may write into the command-line buffer, so it receives commandLine's
// mutable data. Handles are not inherited, and an empty `folder` keeps the caller's current
// directory.
TTestProcess::TTestProcess(const std::string& program, const std::vector<std::wstring>& arguments,
                           const std::string& folder) {
  std::wstring commandLine = Quote(Wide(program));
  for (const std::wstring& argument : arguments) commandLine += L" " + Quote(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  const std::wstring wideFolder = Wide(folder);
  if (!::CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, folder.empty() ? nullptr : wideFolder.c_str(), &startup,
                        &started)) {
    throw std::runtime_error("cannot start " + program + ": error " +
                             std::to_string(::GetLastError()));
  }
  ::CloseHandle(started.hThread);
  // The thread handle is closed at once; only the process handle and id are kept.
  process_ = started.hProcess;
  id_ = started.dwProcessId;
}

// A zero wait that times out means the process is still running; it is then terminated with exit
// code 99 and given up to 5 s to end. The handle is closed in every case.
TTestProcess::~TTestProcess() {
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_, 99);
    ::WaitForSingleObject(process_, 5000);
  }
  ::CloseHandle(process_);
}

// nullopt when the wait does not end with the process signalled; otherwise its exit code.
std::optional<DWORD> TTestProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return code;
}

// Returns the handle from the last poll, which is nullptr on timeout; a processId of 0 matches any
// process.
HWND AwaitWindow(const std::wstring& title, std::chrono::milliseconds timeout, DWORD processId) {
  HWND found = nullptr;
  Await(timeout, [&] { return (found = FindExact(title, processId)) != nullptr; });
  return found;
}

// Matches windows of any process with this title.
bool AwaitNoWindow(const std::wstring& title, std::chrono::milliseconds timeout) {
  return Await(timeout, [&] { return FindExact(title, 0) == nullptr; });
}

// Polls until the handle no longer names a window.
bool AwaitWindowGone(HWND window, std::chrono::milliseconds timeout) {
  return Await(timeout, [&] { return !::IsWindow(window); });
}

// Reads the text of the box's child with id 0xFFFF, up to 1023 characters.
std::wstring BoxText(HWND box) {
  wchar_t text[1024] = {};
  ::GetWindowTextW(::GetDlgItem(box, 0xFFFF), text, 1024);
  return text;
}

// Looks only among direct children for class "Button" with exactly this caption. The BN_CLICKED
// notification is posted to the parent, as a click sends it, so this returns before the handler
// runs.
bool PressButton(HWND window, const std::wstring& caption) {
  const HWND button = ::FindWindowExW(window, nullptr, L"Button", caption.c_str());
  if (button == nullptr) return false;
  ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  return true;
}

// `button` is a control id; the parent gets the same notification a click on it would send, posted
// and not waited for.
void AnswerBox(HWND box, int button) {
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
}

// Binary mode keeps CR, which is then stripped by hand so both LF and CRLF files give the same
// lines. A missing file yields an empty list, and a final line without LF is still read.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Rereads the whole file on each poll, so lines another process appends are seen. Returns the
// first line with the prefix, or nullopt on timeout.
std::optional<std::string> AwaitLine(const std::string& path, const std::string& prefix,
                                     std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  Await(timeout, [&] {
    for (const std::string& line : ReadLines(path)) {
      if (line.starts_with(prefix)) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace lumen::test
