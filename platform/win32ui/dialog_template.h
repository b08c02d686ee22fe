// An in-memory dialog template (DLGTEMPLATE and its items), so the modal boxes of the toolkit
// need no resource script and lay themselves out in dialog units of their own font.
#pragma once

#include <string>
#include <vector>

#include "platform/win32ui/win32_internal.h"

namespace lumen::win32ui {

// The predefined classes a dialog item can name by number.
enum class TDialogItemClass : WORD { Button = 0x0080, Edit = 0x0081, Static = 0x0082 };

struct TDialogRect {
  short x, y, cx, cy;  // dialog units
};

class TDialogTemplate {
 public:
  // A modal box centred on the screen with a caption, a close button and the given font.
  TDialogTemplate(const std::wstring& caption, TDialogRect client, const wchar_t* fontFace,
                  WORD fontPoints);
  void Add(TDialogItemClass itemClass, DWORD style, TDialogRect rect, WORD id,
           const std::wstring& text);
  // Valid until the next Add.
  const DLGTEMPLATE* Get() const noexcept;

 private:
  void Put(DWORD value);
  void Put(const std::wstring& text);
  void AlignToDword();

  std::vector<WORD> words_;
};

// Runs a modal dialog whose procedure is `handle`; returns what EndDialog was given. An
// exception thrown by `handle` ends the dialog and is rethrown here, not through the system.
using TDialogHandler = std::function<INT_PTR(HWND dialog, UINT message, WPARAM, LPARAM)>;
INT_PTR RunDialog(const TDialogTemplate& dialogTemplate, HWND owner, const TDialogHandler& handle);

}  // namespace lumen::win32ui
