// The program entry on Windows: a windowed program (no console) that starts the window toolkit,
// opens the update window and runs until the window closes. Everything it needs is fixed in the
// program; the one command line it reads is the one an updater replacing itself starts its new
// build with, which then only takes the old one's place.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The toolkit's windows have a method of this name.
#undef MessageBox

#include <exception>
#include <optional>
#include <string>

#include "app/unit1.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/toolkit.h"
#include "platform/win32/successor.h"
#include "platform/win32ui/win32_toolkit.h"

namespace {

// There is no console to write to, so a failure that ends the program is shown in a box.
int Fail(const std::u16string& reason) {
  const std::u16string text = u"lumen-updater: " + reason;
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"lumen-updater",
              MB_OK | MB_ICONERROR);
  return 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (const std::optional<int> code = lumen::win32::TakeOverIfSuccessor()) return *code;
  try {
    const std::unique_ptr<lumen::IToolkit> toolkit = lumen::CreateWin32Toolkit();
    lumen::SetCurrentToolkit(toolkit.get());
    {
      // The window goes before the toolkit that drew it.
      lumen::TForm1 form(*toolkit);
      toolkit->Run();
    }
    lumen::SetCurrentToolkit(nullptr);
  } catch (const lumen::Exception& e) {
    return Fail(lumen::AnsiToWide(e.Message()));
  } catch (const std::exception& e) {
    return Fail(lumen::Utf8ToWide(e.what()));
  }
  return 0;
}
