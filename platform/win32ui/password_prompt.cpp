// The archiver's password prompt: a small modal dialog laid out in dialog units of the system's
// dialog font, with a masked edit field and OK and Cancel.
#include "platform/win32ui/dialog_template.h"

namespace lumen::win32ui {

namespace {

constexpr WORD kEditId = 100;
constexpr WPARAM kMaxPasswordLength = 255;

}  // namespace

bool ShowPasswordPrompt(HWND owner, const std::string& caption, const std::string& label,
                        std::string& password) {
  TDialogTemplate dialog(ToWide(caption), {0, 0, 180, 63}, L"MS Shell Dlg", 8);
  dialog.Add(TDialogItemClass::Static, SS_LEFT | SS_NOPREFIX, {8, 8, 164, 8}, 0xFFFF,
             ToWide(label));
  dialog.Add(TDialogItemClass::Edit, ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
             {8, 19, 164, 12}, kEditId, L"");
  dialog.Add(TDialogItemClass::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, {38, 41, 50, 14}, IDOK,
             L"OK");
  dialog.Add(TDialogItemClass::Button, BS_PUSHBUTTON | WS_TABSTOP, {92, 41, 50, 14}, IDCANCEL,
             L"Cancel");

  std::wstring typed;
  const INT_PTR answer =
      RunDialog(dialog, owner, [&typed](HWND box, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        switch (message) {
          case WM_INITDIALOG: {
            const HWND edit = GetDlgItem(box, kEditId);
            SendMessageW(edit, EM_SETLIMITTEXT, kMaxPasswordLength, 0);
            // Version 6 of the controls masks with a dot; the prompt has always shown stars.
            SendMessageW(edit, EM_SETPASSWORDCHAR, L'*', 0);
            SetFocus(edit);
            return FALSE;  // the focus is set
          }
          case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
              typed = WindowText(GetDlgItem(box, kEditId));
              EndDialog(box, IDOK);
              return TRUE;
            }
            // Escape and the close button come as IDCANCEL.
            if (LOWORD(wParam) == IDCANCEL) {
              EndDialog(box, IDCANCEL);
              return TRUE;
            }
            return FALSE;
          default:
            return FALSE;
        }
      });
  if (answer != IDOK) return false;
  password = FromWide(typed);
  return true;
}

}  // namespace lumen::win32ui
