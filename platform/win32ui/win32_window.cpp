// The update window on Win32: a fixed-size top-level window built from a form description, in
// pixels at 96 dpi, with STATIC labels, push buttons, a comctl32 progress bar and MessageBoxW.
#include <algorithm>

#include "platform/exceptions.h"
#include "platform/win32ui/win32_internal.h"

namespace lumen::win32ui {

namespace {

// Control identifiers start above the dialog commands (IDOK, IDCANCEL, ...) that keyboard
// navigation sends to the form on Enter and Escape, so those are never taken for a button.
constexpr WORD kFirstControlId = 100;

constexpr DWORD kFormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

const wchar_t* ClassOf(TControlKind kind) {
  switch (kind) {
    case TControlKind::Label:
      return L"STATIC";
    case TControlKind::Button:
      return L"BUTTON";
    case TControlKind::ProgressBar:
      return PROGRESS_CLASSW;
  }
  return L"STATIC";
}

DWORD StyleOf(const TControlSpec& c) {
  DWORD style = WS_CHILD | WS_VISIBLE;
  switch (c.kind) {
    case TControlKind::Label:
      // A label shows its text as given ("&" included); one of fixed width cuts off what does
      // not fit instead of wrapping it onto a line nobody sees.
      style |= SS_NOPREFIX | (c.autoSize ? SS_LEFT : SS_LEFTNOWORDWRAP);
      break;
    case TControlKind::Button:
      // Only buttons take the keyboard; a progress bar in the tab order is passed by.
      style |= BS_PUSHBUTTON | (c.tabOrder >= 0 ? WS_TABSTOP : 0);
      break;
    case TControlKind::ProgressBar:
      break;
  }
  return style;
}

}  // namespace

Win32Window::Win32Window(WindowHost& host, const TFormSpec& spec, IFormEvents& events)
    : host_(host), events_(events) {
  RECT frame{0, 0, spec.clientWidth, spec.clientHeight};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  hwnd_ = CreateWindowExW(kFormExStyle, host_.WindowClass(), ToWide(spec.caption).c_str(),
                          kFormStyle, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                          nullptr, nullptr, instance, this);
  if (!hwnd_) throw Exception("Cannot create the window");
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(host_.Font()), FALSE);

  WORD id = kFirstControlId;
  for (const TControlSpec& c : spec.controls) {
    Control control{c};
    control.hwnd = CreateWindowExW(
        0, ClassOf(c.kind), ToWide(c.caption).c_str(), StyleOf(c), c.left, c.top, c.width, c.height,
        hwnd_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id++)), instance, nullptr);
    if (!control.hwnd) {
      DestroyWindow(hwnd_);
      throw Exception("Cannot create the control " + c.name);
    }
    SendMessageW(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(host_.Font()), FALSE);
    if (c.kind == TControlKind::ProgressBar) SendMessageW(control.hwnd, PBM_SETRANGE32, 0, 100);
    controls_.push_back(std::move(control));
  }
  for (Control& c : controls_)
    if (c.spec.kind == TControlKind::Label && c.spec.autoSize) FitToText(c);

  // Tab moves through the children in their z-order, so the tab stops are stacked in tab order
  // on top of everything else, whatever their creation order.
  std::vector<const Control*> stops;
  for (const Control& c : controls_)
    if (GetWindowLongW(c.hwnd, GWL_STYLE) & WS_TABSTOP) stops.push_back(&c);
  std::stable_sort(stops.begin(), stops.end(), [](const Control* a, const Control* b) {
    return a->spec.tabOrder < b->spec.tabOrder;
  });
  HWND after = HWND_TOP;
  for (const Control* c : stops) {
    SetWindowPos(c->hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = c->hwnd;
  }
}

Win32Window::~Win32Window() {
  host_.WindowDestroyed(*this);
  // Messages that still come while the window goes must not reach this object.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
}

LRESULT CALLBACK Win32Window::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* creating =
        static_cast<Win32Window*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    // The handle is needed by the messages that come before CreateWindowExW returns it.
    creating->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT Win32Window::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CLOSE:
      // Never the default, which would destroy the window under whoever still uses it.
      OnCloseRequest();
      return 0;
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
      // A top-level window that is activated again gives the focus to itself, not to the control
      // that had it; without this, the keyboard would be lost after every message box.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) savedFocus_ = focus;
        return 0;
      }
      if (savedFocus_ && IsWindow(savedFocus_) && IsWindowEnabled(savedFocus_)) {
        SetFocus(savedFocus_);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void Win32Window::OnCommand(WORD id, WORD code) {
  if (code != BN_CLICKED || id < kFirstControlId) return;
  const size_t index = id - kFirstControlId;
  if (index >= controls_.size() || controls_[index].spec.kind != TControlKind::Button) return;
  // The handler may change the controls, so it gets its own copy of the name.
  const std::string name = controls_[index].spec.name;
  host_.Dispatch([this, &name] { events_.OnClick(name); });
}

void Win32Window::OnCloseRequest() {
  if (closed_) return;
  bool allowed = true;
  host_.Dispatch([this, &allowed] { allowed = events_.OnCloseQuery(); });
  if (allowed) Close();
}

Win32Window::Control& Win32Window::Find(const std::string& name) {
  for (Control& c : controls_)
    if (c.spec.name == name) return c;
  throw Exception("Control not found: " + name);
}

const Win32Window::Control& Win32Window::Find(const std::string& name) const {
  return const_cast<Win32Window*>(this)->Find(name);
}

void Win32Window::FitToText(Control& c) {
  // A label that sizes itself is as wide as its text and one line of the font high.
  const HDC dc = GetDC(c.hwnd);
  const HGDIOBJ old = SelectObject(dc, host_.Font());
  const std::wstring text = ToWide(c.spec.caption);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(c.hwnd, dc);
  SetWindowPos(c.hwnd, nullptr, 0, 0, extent.cx, metrics.tmHeight,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::SetCaption(const std::string& control, const std::string& text) {
  Control& c = Find(control);
  c.spec.caption = text;
  SetWindowTextW(c.hwnd, ToWide(text).c_str());
  if (c.spec.kind == TControlKind::Label && c.spec.autoSize) FitToText(c);
}

std::string Win32Window::Caption(const std::string& control) const {
  // The bytes as given: a byte the code page leaves unmapped would not survive the control.
  return Find(control).spec.caption;
}

void Win32Window::SetEnabled(const std::string& control, bool enabled) {
  EnableWindow(Find(control).hwnd, enabled ? TRUE : FALSE);
}

bool Win32Window::Enabled(const std::string& control) const {
  return IsWindowEnabled(Find(control).hwnd) != FALSE;
}

void Win32Window::SetProgressRange(const std::string& control, int32_t min, int32_t max) {
  const HWND bar = Find(control).hwnd;
  const auto position = static_cast<int32_t>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
  // The position stays inside the new range, as it does when the bar is given one.
  SendMessageW(bar, PBM_SETPOS,
               static_cast<WPARAM>(max >= min ? std::clamp(position, min, max) : min), 0);
}

void Win32Window::SetProgressPosition(const std::string& control, int32_t position) {
  const HWND bar = Find(control).hwnd;
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  const int32_t shown =
      range.iHigh >= range.iLow ? std::clamp(position, range.iLow, range.iHigh) : range.iLow;
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(shown), 0);
}

int32_t Win32Window::ProgressPosition(const std::string& control) const {
  return static_cast<int32_t>(SendMessageW(Find(control).hwnd, PBM_GETPOS, 0, 0));
}

int32_t Win32Window::ProgressMax(const std::string& control) const {
  return static_cast<int32_t>(SendMessageW(Find(control).hwnd, PBM_GETRANGE, FALSE, 0));
}

int Win32Window::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  // A closed window cannot own a box; the box then stands on its own.
  const HWND owner = closed_ || !IsWindowVisible(hwnd_) ? nullptr : hwnd_;
  const int answer = MessageBoxW(owner, ToWide(text).c_str(), ToWide(caption).c_str(), flags);
  if (answer == 0) throw Exception("Cannot show the message box");
  return answer;
}

void Win32Window::ProcessMessages() {
  host_.ProcessMessages();
}

void Win32Window::Close() {
  if (closed_) return;
  closed_ = true;
  // The window lives until this object goes, because a handler may still be running in it.
  ShowWindow(hwnd_, SW_HIDE);
  host_.WindowClosed(*this);
}

void Win32Window::ShowFirstTime() {
  if (closed_) return;
  if (!shown_) {
    shown_ = true;
    RECT r{};
    GetWindowRect(hwnd_, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    // The first control in tab order has the focus when the window opens.
    const Control* first = nullptr;
    for (const Control& c : controls_)
      if ((GetWindowLongW(c.hwnd, GWL_STYLE) & WS_TABSTOP) &&
          (!first || c.spec.tabOrder < first->spec.tabOrder))
        first = &c;
    if (first) {
      SetFocus(first->hwnd);
      savedFocus_ = first->hwnd;
    }
  }
  SetForegroundWindow(hwnd_);
}

}  // namespace lumen::win32ui
