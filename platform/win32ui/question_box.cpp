// A modal question box with any set of the archiver's answers in the caller's order, which the
// system's message box cannot offer (it has no "Yes to all", nor Abort without Retry).
#include <algorithm>

#include "platform/exceptions.h"
#include "platform/win32ui/dialog_template.h"

namespace lumen::win32ui {

namespace {

// Out of the range of the answers, which are the buttons' identifiers.
constexpr WORD kIconId = 200;
constexpr WORD kTextId = 201;

// The archiver's questions are worded in English, and so are their answers.
const wchar_t* ButtonText(int id) {
  switch (id) {
    case kIdYes:
      return L"&Yes";
    case kIdNo:
      return L"&No";
    case kIdAbort:
      return L"&Abort";
    case kIdRetry:
      return L"&Retry";
    case kIdIgnore:
      return L"&Ignore";
    case kIdYesToAll:
      return L"Yes to &All";
    case kIdNoToAll:
      return L"N&o to All";
    default:
      return nullptr;
  }
}

RECT DialogUnits(HWND dialog, int cx, int cy) {
  RECT r{0, 0, cx, cy};
  MapDialogRect(dialog, &r);
  return r;
}

// Sizes the box to its text and centres it: the text decides the width up to a limit and wraps
// beyond it; the buttons sit in one row under it, centred.
void LayOut(HWND dialog, const std::vector<int>& buttons) {
  const RECT units = DialogUnits(dialog, 8, 4);
  const int margin = units.right;
  const int gap = units.bottom;
  const RECT button = DialogUnits(dialog, 50, 14);
  const RECT widest = DialogUnits(dialog, 300, 0);
  const int icon = GetSystemMetrics(SM_CXICON);

  const HWND textControl = GetDlgItem(dialog, kTextId);
  const std::wstring text = WindowText(textControl);
  const HDC dc = GetDC(textControl);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  RECT extent{0, 0, widest.right, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(textControl, dc);

  const int count = static_cast<int>(buttons.size());
  const int row = count * button.right + (count - 1) * gap;
  const int content = icon + margin + extent.right;
  const int width = std::max(content, row) + 2 * margin;
  const int buttonsTop = margin + std::max<int>(icon, extent.bottom) + margin;
  const int height = buttonsTop + button.bottom + margin;

  const UINT place = SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(GetDlgItem(dialog, kIconId), nullptr, margin, margin, icon, icon, place);
  SetWindowPos(textControl, nullptr, margin + icon + margin, margin, extent.right, extent.bottom,
               place);
  int left = (width - row) / 2;
  for (int id : buttons) {
    SetWindowPos(GetDlgItem(dialog, id), nullptr, left, buttonsTop, button.right, button.bottom,
                 place);
    left += button.right + gap;
  }
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
  const int frameWidth = frame.right - frame.left;
  const int frameHeight = frame.bottom - frame.top;
  SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - frameWidth) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - frameHeight) / 2, frameWidth, frameHeight, place);
}

}  // namespace

int ShowQuestionBox(HWND owner, const std::string& text, const std::string& caption,
                    const std::vector<int>& buttons) {
  if (buttons.empty()) throw Exception("A question box needs at least one answer");
  TDialogTemplate dialog(ToWide(caption), {0, 0, 200, 60}, L"MS Shell Dlg", 8);
  dialog.Add(TDialogItemClass::Static, SS_ICON, {0, 0, 0, 0}, kIconId, L"");
  dialog.Add(TDialogItemClass::Static, SS_LEFT | SS_NOPREFIX, {0, 0, 0, 0}, kTextId, ToWide(text));
  for (size_t i = 0; i < buttons.size(); ++i) {
    const wchar_t* label = ButtonText(buttons[i]);
    if (!label || std::count(buttons.begin(), buttons.end(), buttons[i]) > 1)
      throw Exception("A question box cannot offer the answer " + std::to_string(buttons[i]));
    // The first answer is the default one.
    const DWORD style = (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP;
    dialog.Add(TDialogItemClass::Button, style, {0, 0, 50, 14}, static_cast<WORD>(buttons[i]),
               label);
  }
  return static_cast<int>(RunDialog(
      dialog, owner, [&buttons](HWND box, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        switch (message) {
          case WM_INITDIALOG:
            // IDI_QUESTION, named by number: the header spells it for 8-bit texts only.
            SendDlgItemMessageW(
                box, kIconId, STM_SETICON,
                reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(32514))), 0);
            LayOut(box, buttons);
            SendMessageW(box, DM_SETDEFID, static_cast<WPARAM>(buttons.front()), 0);
            SetFocus(GetDlgItem(box, buttons.front()));
            return FALSE;  // the focus is set
          case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // Escape and the close button come as IDCANCEL: no answer.
            if (id == IDCANCEL || std::find(buttons.begin(), buttons.end(), id) != buttons.end()) {
              EndDialog(box, id == IDCANCEL ? kIdCancel : id);
              return TRUE;
            }
            return FALSE;
          }
          default:
            return FALSE;
        }
      }));
}

}  // namespace lumen::win32ui
