// The program entry on Windows: a windowed program (no console of its own) that opens the update
// window, or runs for a scheduler or an administrator as the command line asks
// (app/command_line.h). The command line an updater replacing itself starts its new build with
// is taken first; that build then only takes the old one's place.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The toolkit's windows have a method of this name.
#undef MessageBox
#include <shellapi.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/updater_run.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/toolkit.h"
#include "platform/win32/successor.h"
#include "platform/win32ui/win32_toolkit.h"

namespace {

// A failure that ends the program before or outside its window is shown in a box.
int Fail(const std::u16string& reason) {
  const std::u16string text = u"lumen-updater: " + reason;
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"lumen-updater",
              MB_OK | MB_ICONERROR);
  return 1;
}

std::vector<std::string> Arguments() {
  int count = 0;
  struct TLocalFree {
    void operator()(LPWSTR* p) const { LocalFree(p); }
  };
  const std::unique_ptr<LPWSTR, TLocalFree> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) {
    args.push_back(lumen::WideToUtf8(reinterpret_cast<const char16_t*>(argv.get()[i])));
  }
  return args;
}

// Where a run's text goes: the standard handle the starter gave (a pipe or a file), else the
// console of the starting command prompt, attached to when it is first needed. A program started
// from neither has nowhere to write; what it would have written stays in `unsaid`.
class TOutput {
 public:
  explicit TOutput(DWORD which) : which_(which) {}
  ~TOutput() {
    if (console_ != INVALID_HANDLE_VALUE) CloseHandle(console_);
  }
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  void Write(const std::string& utf8) {
    HANDLE handle = Handle();
    if (handle == nullptr) {
      unsaid_ += utf8;
      return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
      const std::u16string wide = lumen::Utf8ToWide(utf8);
      DWORD written = 0;
      WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      DWORD written = 0;
      WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
  }

  const std::string& Unsaid() const { return unsaid_; }

 private:
  HANDLE Handle() {
    HANDLE handle = GetStdHandle(which_);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
    if (!attachTried_) {
      attachTried_ = true;
      // A console that is already attached (the other stream asked first) answers "access
      // denied"; either way the standard handles then lead to it.
      if (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED) {
        console_ =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      }
    }
    return console_ == INVALID_HANDLE_VALUE ? nullptr : console_;
  }

  DWORD which_;
  bool attachTried_ = false;
  HANDLE console_ = INVALID_HANDLE_VALUE;
  std::string unsaid_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (const std::optional<int> code = lumen::win32::TakeOverIfSuccessor()) return *code;
  TOutput out(STD_OUTPUT_HANDLE);
  TOutput err(STD_ERROR_HANDLE);
  try {
    lumen::TRunEnvironment environment;
    environment.makeWindowToolkit = [] { return lumen::CreateWin32Toolkit(); };
    environment.out = [&](const std::string& text) { out.Write(text); };
    environment.err = [&](const std::string& text) { err.Write(text); };
    const int code = lumen::RunUpdater(Arguments(), std::move(environment));
    // A person who asked for help, or mistyped, without a console to read the answer in sees it
    // in a box; the runs for schedulers stay silent and leave their reasons in the log.
    const std::string& unsaid = code == lumen::kExitUsage ? err.Unsaid() : out.Unsaid();
    if ((code == lumen::kExitUsage || code == lumen::kExitOk) && !unsaid.empty()) {
      const std::u16string text = lumen::Utf8ToWide(unsaid);
      MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"lumen-updater",
                  MB_OK | (code == lumen::kExitOk ? MB_ICONINFORMATION : MB_ICONWARNING));
    }
    return code;
  } catch (const lumen::Exception& e) {
    return Fail(lumen::AnsiToWide(e.Message()));
  } catch (const std::exception& e) {
    return Fail(lumen::Utf8ToWide(e.what()));
  }
}
