// Dialog templates written field by field in the layout the system reads, and the modal run.
#include "platform/win32ui/dialog_template.h"

#include <exception>

#include "platform/exceptions.h"

namespace lumen::win32ui {

namespace {

constexpr size_t kItemCountAt = 4;  // in words: after the style and extended style

struct TRunState {
  const TDialogHandler* handle;
  std::exception_ptr failure;
};

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  auto* state = reinterpret_cast<TRunState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!state || state->failure) return FALSE;
  try {
    return (*state->handle)(dialog, message, wParam, lParam);
  } catch (...) {
    state->failure = std::current_exception();
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
}

}  // namespace

TDialogTemplate::TDialogTemplate(const std::wstring& caption, TDialogRect client,
                                 const wchar_t* fontFace, WORD fontPoints) {
  Put(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  Put(DWORD{0});        // extended style
  words_.push_back(0);  // item count, raised by Add
  for (short v : {client.x, client.y, client.cx, client.cy}) words_.push_back(static_cast<WORD>(v));
  words_.push_back(0);  // no menu
  words_.push_back(0);  // the system's dialog class
  Put(caption);
  words_.push_back(fontPoints);
  Put(std::wstring(fontFace));
}

void TDialogTemplate::Add(TDialogItemClass itemClass, DWORD style, TDialogRect rect, WORD id,
                          const std::wstring& text) {
  AlignToDword();
  Put(style | WS_CHILD | WS_VISIBLE);
  Put(DWORD{0});  // extended style
  for (short v : {rect.x, rect.y, rect.cx, rect.cy}) words_.push_back(static_cast<WORD>(v));
  words_.push_back(id);
  words_.push_back(0xFFFF);  // the class is given by number
  words_.push_back(static_cast<WORD>(itemClass));
  Put(text);
  words_.push_back(0);  // no creation data
  ++words_[kItemCountAt];
}

const DLGTEMPLATE* TDialogTemplate::Get() const noexcept {
  // The vector's storage comes from operator new, aligned for any DWORD.
  return reinterpret_cast<const DLGTEMPLATE*>(words_.data());
}

void TDialogTemplate::Put(DWORD value) {
  words_.push_back(LOWORD(value));
  words_.push_back(HIWORD(value));
}

void TDialogTemplate::Put(const std::wstring& text) {
  for (wchar_t c : text) words_.push_back(static_cast<WORD>(c));
  words_.push_back(0);
}

void TDialogTemplate::AlignToDword() {
  if (words_.size() % 2) words_.push_back(0);
}

INT_PTR RunDialog(const TDialogTemplate& dialogTemplate, HWND owner, const TDialogHandler& handle) {
  TRunState state{&handle, nullptr};
  const INT_PTR result =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialogTemplate.Get(), owner,
                              &DialogProcedure, reinterpret_cast<LPARAM>(&state));
  if (state.failure) std::rethrow_exception(state.failure);
  if (result == -1) throw Exception("Cannot show the dialog box");
  return result;
}

}  // namespace lumen::win32ui
