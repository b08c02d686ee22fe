// The Win32 toolkit: the program's window, message boxes, password prompt and question boxes
// drawn with the system's own controls (comctl32, with visual styles when the program carries
// the manifest). Free of Windows headers, so that whoever creates the toolkit does not see them.
#pragma once

#include <memory>

#include "platform/toolkit.h"

namespace lumen {

// Registers the window class and loads the common controls. Only one may exist at a time; throws
// Exception when a toolkit already exists. Destroy every window it created, on the thread that
// created it, before destroying the toolkit.
// Run() shows the first form created, centred on the screen, and returns once that form has
// closed; a failure that escaped an event handler ends the loop and is rethrown from Run().
// The form and the boxes take their icon from the program's resource "MAINICON" when it has one.
std::unique_ptr<IToolkit> CreateWin32Toolkit();

}  // namespace lumen
