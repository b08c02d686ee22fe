// Texts and the font at the boundary between the toolkit interface and the system's controls.
#include "platform/codepage.h"
#include "platform/win32ui/win32_internal.h"

namespace lumen::win32ui {

std::wstring ToWide(const std::string& ansi) {
  const std::u16string wide = AnsiToWide(ansi);
  return std::wstring(wide.begin(), wide.end());
}

std::string FromWide(const std::wstring& wide) {
  return WideToAnsi(std::u16string(wide.begin(), wide.end()));
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

HFONT CreateFormFont() {
  // The layout was drawn for Tahoma 8 at 96 dpi, 11 pixels high; at another density the points
  // stay and the pixels follow.
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const HFONT font = CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  // Without it the controls would draw in the system font, far wider than the layout.
  return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace lumen::win32ui
