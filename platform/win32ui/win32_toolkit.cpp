// The Win32 application object behind the toolkit interface: the common controls, the form's
// window class and font, the message loop that ends with the main window, and the modal boxes
// that belong to no window.
#include "platform/win32ui/win32_toolkit.h"

#include <exception>
#include <utility>

#include "platform/exceptions.h"
#include "platform/win32ui/win32_internal.h"

namespace lumen {

namespace {

constexpr wchar_t kFormClass[] = L"LumenCourierUpdaterForm";

bool g_toolkitAlive = false;

class Win32Toolkit final : public IToolkit, public win32ui::WindowHost {
 public:
  Win32Toolkit() {
    if (g_toolkitAlive) throw Exception("The windowing toolkit is already running");
    // Loads the controls of the version the manifest asks for (visual styles with version 6).
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // The window has no icon of its own: it shows the program's.
    const auto icon = [instance](int size) {
      return static_cast<HICON>(
          LoadImageW(instance, L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    };
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &win32ui::Win32Window::Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon(GetSystemMetrics(SM_CXICON));
    windowClass.hIconSm = icon(GetSystemMetrics(SM_CXSMICON));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kFormClass;
    formClass_ = RegisterClassExW(&windowClass);
    if (!formClass_) throw Exception("Cannot register the window class");
    font_ = win32ui::CreateFormFont();
    g_toolkitAlive = true;
  }

  ~Win32Toolkit() override {
    UnregisterClassW(kFormClass, GetModuleHandleW(nullptr));
    DeleteObject(font_);
    g_toolkitAlive = false;
  }

  Win32Toolkit(const Win32Toolkit&) = delete;
  Win32Toolkit& operator=(const Win32Toolkit&) = delete;

  std::unique_ptr<IWindow> CreateForm(const TFormSpec& spec, IFormEvents& events) override {
    auto window = std::make_unique<win32ui::Win32Window>(*this, spec, events);
    if (!main_) main_ = window.get();
    return window;
  }

  void Run() override { RunWith(nullptr); }

  void RunWith(const std::function<void()>& first) override {
    if (main_) {
      main_->ShowFirstTime();
      if (first) Dispatch(first);
      MSG message{};
      while (main_ && !main_->IsClosed() && !pending_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
          // Someone asked the thread to end; the loop that runs it hears the request too.
          PostQuitMessage(static_cast<int>(message.wParam));
          break;
        }
        if (got == -1) throw Exception("Cannot read the window messages");
        Deliver(message);
      }
    }
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
  }

  bool PasswordPrompt(const std::string& caption, const std::string& label,
                      std::string& password) override {
    return win32ui::ShowPasswordPrompt(ModalOwner(), caption, label, password);
  }

  int QuestionBox(const std::string& text, const std::string& caption,
                  const std::vector<int>& buttons) override {
    return win32ui::ShowQuestionBox(ModalOwner(), text, caption, buttons);
  }

  // WindowHost
  void Dispatch(const std::function<void()>& handler) noexcept override {
    try {
      handler();
    } catch (...) {
      if (!pending_) pending_ = std::current_exception();
      WakeLoop();
    }
  }

  void WindowClosed(win32ui::Win32Window& window) override {
    if (&window == main_) WakeLoop();
  }

  void WindowDestroyed(win32ui::Win32Window& window) noexcept override {
    if (&window == main_) main_ = nullptr;
  }

  void ProcessMessages() override {
    // Safe to nest: a handler run from here may call it again, each level empties the queue.
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      Deliver(message);
    }
  }

  HFONT Font() const noexcept override { return font_; }
  const wchar_t* WindowClass() const noexcept override { return kFormClass; }

 private:
  void Deliver(MSG& message) {
    // Tab, the arrows, Space and Enter move through a form's controls as in a dialog box.
    if (message.hwnd) {
      const HWND root = GetAncestor(message.hwnd, GA_ROOT);
      if (root && GetClassLongW(root, GCW_ATOM) == formClass_ && IsDialogMessageW(root, &message))
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  // GetMessage returns only for a message, so a loop waiting there is handed an empty one.
  void WakeLoop() { PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0); }

  HWND ModalOwner() const {
    if (main_ && !main_->IsClosed() && IsWindowVisible(main_->Handle())) return main_->Handle();
    return nullptr;
  }

  ATOM formClass_ = 0;
  HFONT font_ = nullptr;
  win32ui::Win32Window* main_ = nullptr;
  std::exception_ptr pending_;
};

}  // namespace

std::unique_ptr<IToolkit> CreateWin32Toolkit() {
  return std::make_unique<Win32Toolkit>();
}

}  // namespace lumen
