// Starting a program detached from the updater, as opening an executable from the desktop does:
// no arguments, nothing inherited, nothing for the updater to wait for or release.
//
// CreateProcessW rather than ShellExecuteW: "open" on anything but a program would hand the file
// to whatever the system associates with it (a folder opens in Explorer), while the contract is
// to start this executable or report that it cannot be started.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/system.h"

namespace lumen {

bool ShellOpen(const std::string& path) {
  if (path.empty()) return false;
  const std::u16string wide16 = AnsiToWide(path);
  const std::wstring application(wide16.begin(), wide16.end());
  // The command line is the program's own name alone, quoted as programs expect to split it.
  // CreateProcessW may write into it, so it lives in a buffer of our own.
  const std::wstring quoted = L"\"" + application + L"\"";
  std::vector<wchar_t> commandLine(quoted.begin(), quoted.end());
  commandLine.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Its own process group and no console of ours: a Ctrl+C or the end of our console does not
  // reach it. No handles are inherited.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_DEFAULT_ERROR_MODE;
  if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                        nullptr, nullptr, &startup, &started)) {
    return false;
  }
  // Nothing to wait for: the process runs on without us, and these are only our references.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

}  // namespace lumen
