// Internal to the Windows platform code and the Windows program entry: how a running program's
// file is replaced without a moment in which no program carries its name.
//
// Windows lets a running program's file be renamed but neither replaced nor removed. Renaming it
// aside and the new file in would take two steps, and a program killed between them leaves its
// name empty. So the program does not replace itself: it starts the new build from its staged
// file as its successor and ends; the successor waits for that, then renames its own file over
// the old one, which nothing runs from any more, in one step.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace lumen::win32 {

// The first argument of a successor's command line; the handle of the process to wait for and
// the full path to take follow it.
inline constexpr wchar_t kTakeOverArgument[] = L"--take-over";

// Starts the program at `program` (a full path) as the successor of this process for `target`
// (a full path in the same folder): it inherits a handle to this process and nothing else.
// Raises EFOpenError naming `errorName` when it cannot be started.
void StartSuccessor(const std::wstring& program, const std::wstring& target,
                    const std::string& errorName);

// True when `ownPath` is a staged file of `target` (".<name>." and six letters or digits in the
// same folder): the only file a successor takes a name for.
bool IsSuccessorOf(const std::wstring& ownPath, const std::wstring& target);

// The successor's work once its predecessor has ended: renames `ownPath` over `target`, trying
// again for up to `patience` while the old file is still busy (the system lets go of a program's
// file a moment after its process has ended; another copy of the old program may still run).
// Refuses, touching nothing, unless IsSuccessorOf(ownPath, target). Returns the exit code: 0
// replaced, 1 the old file stayed busy or could not be replaced, 2 refused.
int TakeName(const std::wstring& ownPath, const std::wstring& target,
             std::chrono::milliseconds patience);

// When this process was started by StartSuccessor, waits until the predecessor has ended, does
// TakeName for it and returns its exit code; otherwise nullopt, and nothing is done. A malformed
// successor's command line gives 2.
std::optional<int> TakeOverIfSuccessor();

}  // namespace lumen::win32
