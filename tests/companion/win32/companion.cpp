// A stand-in for the Lumen Courier program on Windows: a top-level window titled "Lumen_courier"
// that closes on WM_CLOSE, and "--version" to tell which build replaced which.
//
// What it lives through goes to a log beside itself ("<its path>.log", one line per event), so
// that a test can see the close request arrive and tell how it was started, also when it was
// started by the updater with no arguments.
//
// Options for tests: --title T (another title), --hidden (never shown), --minimised, and what
// WM_CLOSE does instead of closing: --refuse-close (nothing), --minimise-on-close,
// --hide-on-close, --close-later (destroys the window a moment later), --hang-on-close (stops
// answering); --linger (the process ends a while after its window). With the environment variable
// LUMEN_COMPANION_PROBE_HANDLE set to a handle value (decimal), the start line tells whether that
// handle is a pipe this process holds: inherited.
#include <windows.h>

#include <cstdlib>
#include <string>

// The version as a wide literal, for the window's text.
#define LUMEN_WIDEN_LITERAL(text) L##text
#define LUMEN_WIDE(text) LUMEN_WIDEN_LITERAL(text)

namespace {

enum class TOnClose { kClose, kRefuse, kMinimise, kHide, kCloseLater, kHang };

TOnClose g_onClose = TOnClose::kClose;
bool g_linger = false;
constexpr DWORD kLingerMs = 3000;
std::wstring g_logPath;
constexpr UINT_PTR kCloseLaterTimer = 1;
constexpr UINT kCloseLaterMs = 300;

void Log(const std::string& line) {
  const HANDLE log = ::CreateFileW(g_logPath.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD put = 0;
  ::WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  ::CloseHandle(log);
}

std::string Utf8(const std::wstring& wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// Whether the handle named in the environment is a pipe here, which it is only when inherited.
std::string ProbeInheritance() {
  const char* value = std::getenv("LUMEN_COMPANION_PROBE_HANDLE");
  if (value == nullptr) return "";
  const auto handle =
      reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(value, nullptr, 10)));
  DWORD flags = 0;
  const bool held =
      ::GetHandleInformation(handle, &flags) && ::GetFileType(handle) == FILE_TYPE_PIPE;
  return held ? " handle=inherited" : " handle=clean";
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      Log("close-requested");
      switch (g_onClose) {
        case TOnClose::kClose:
          break;
        case TOnClose::kRefuse:
          return 0;
        case TOnClose::kMinimise:
          ::ShowWindow(window, SW_MINIMIZE);
          return 0;
        case TOnClose::kHide:
          ::ShowWindow(window, SW_HIDE);
          return 0;
        case TOnClose::kCloseLater:
          ::SetTimer(window, kCloseLaterTimer, kCloseLaterMs, nullptr);
          return 0;
        case TOnClose::kHang:
          // A program that has stopped answering: the test ends it.
          ::Sleep(INFINITE);
          return 0;
      }
      break;
    case WM_TIMER:
      if (wParam == kCloseLaterTimer) ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      Log("closed");
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  if (argc == 2 && std::wstring(argv[1]) == L"--version") {
    // Written to whatever the caller redirected standard output to; a GUI program has no console.
    const std::string version = LUMEN_SAMPLE_VERSION "\n";
    DWORD put = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), version.data(),
                static_cast<DWORD>(version.size()), &put, nullptr);
    return 0;
  }

  wchar_t self[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  g_logPath = std::wstring(self) + L".log";

  std::wstring title = L"Lumen_courier";
  int show = SW_SHOWNORMAL;
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--title" && i + 1 < argc)
      title = argv[++i];
    else if (option == L"--hidden")
      show = SW_HIDE;
    else if (option == L"--minimised")
      show = SW_SHOWMINNOACTIVE;
    else if (option == L"--refuse-close")
      g_onClose = TOnClose::kRefuse;
    else if (option == L"--minimise-on-close")
      g_onClose = TOnClose::kMinimise;
    else if (option == L"--hide-on-close")
      g_onClose = TOnClose::kHide;
    else if (option == L"--close-later")
      g_onClose = TOnClose::kCloseLater;
    else if (option == L"--hang-on-close")
      g_onClose = TOnClose::kHang;
  }

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"LumenCourierSample";
  if (!::RegisterClassW(&windowClass)) return 3;
  const HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, title.c_str(),
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 360, 120,
                                        nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 4;
  ::CreateWindowExW(0, L"STATIC",
                    L"Lumen Courier sample, version " LUMEN_WIDE(LUMEN_SAMPLE_VERSION),
                    WS_CHILD | WS_VISIBLE, 16, 16, 320, 20, window, nullptr, instance, nullptr);
  ::ShowWindow(window, show);
  ::UpdateWindow(window);
  // Written once the window exists, so that a test that reads it may look for the window at once.
  Log("started " LUMEN_SAMPLE_VERSION " args=" + std::to_string(argc - 1) +
      " argv0=" + Utf8(argv[0]) + ProbeInheritance());
  ::LocalFree(argv);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // Saving its work, say, after the window has gone.
  if (g_linger) ::Sleep(kLingerMs);
  return static_cast<int>(message.wParam);
}
