// Pieces of the Win32 backend shared between its sources: text conversion at the boundary, the
// form's font, the form window and the hooks the toolkit gives it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The common controls need the types of the header above.
#include <commctrl.h>
// IWindow::MessageBox is a method, not the system's 8-bit function of that name.
#undef MessageBox

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit.h"

namespace lumen::win32ui {

// The interface speaks ANSI; the system's controls speak UTF-16.
std::wstring ToWide(const std::string& ansi);
std::string FromWide(const std::wstring& wide);

// The text a window holds now, in UTF-16.
std::wstring WindowText(HWND window);

// The font of forms: Tahoma 8 points at the screen's density. Owned by the caller.
HFONT CreateFormFont();

// What a window needs from the toolkit that made it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Runs an event handler. An exception must not unwind through the system's frames between
  // the window procedure and the message loop, so it is kept and the loop ends with it.
  virtual void Dispatch(const std::function<void()>& handler) noexcept = 0;
  virtual void WindowClosed(class Win32Window& window) = 0;
  virtual void WindowDestroyed(class Win32Window& window) noexcept = 0;
  // Lets every window of the thread repaint and handle input; may be called from a handler.
  virtual void ProcessMessages() = 0;
  virtual HFONT Font() const noexcept = 0;
  virtual const wchar_t* WindowClass() const noexcept = 0;
};

class Win32Window final : public IWindow {
 public:
  Win32Window(WindowHost& host, const TFormSpec& spec, IFormEvents& events);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  void SetCaption(const std::string& control, const std::string& text) override;
  std::string Caption(const std::string& control) const override;
  void SetEnabled(const std::string& control, bool enabled) override;
  bool Enabled(const std::string& control) const override;
  void SetProgressRange(const std::string& control, int32_t min, int32_t max) override;
  void SetProgressPosition(const std::string& control, int32_t position) override;
  int32_t ProgressPosition(const std::string& control) const override;
  int32_t ProgressMax(const std::string& control) const override;
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
  void ProcessMessages() override;
  void Close() override;

  // Shows the window centred the first time, with the focus on the first control in tab order;
  // later calls only bring it to the front.
  void ShowFirstTime();
  bool IsClosed() const noexcept { return closed_; }
  HWND Handle() const noexcept { return hwnd_; }

  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  struct Control {
    TControlSpec spec;
    HWND hwnd = nullptr;  // a child of the form, destroyed with it
  };

  Control& Find(const std::string& name);
  const Control& Find(const std::string& name) const;
  void FitToText(Control& control);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(WORD id, WORD code);
  void OnCloseRequest();

  WindowHost& host_;
  IFormEvents& events_;
  HWND hwnd_ = nullptr;
  std::vector<Control> controls_;
  HWND savedFocus_ = nullptr;  // the control that had the focus when the form was last active
  bool shown_ = false;
  bool closed_ = false;
};

// The archiver's password prompt; false when cancelled or closed.
bool ShowPasswordPrompt(HWND owner, const std::string& caption, const std::string& label,
                        std::string& password);

// A box with the given buttons in order (kId* values); kIdCancel when closed without an answer.
int ShowQuestionBox(HWND owner, const std::string& text, const std::string& caption,
                    const std::vector<int>& buttons);

}  // namespace lumen::win32ui
