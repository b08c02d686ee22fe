// The updater's command line: with no argument the window, as it always was; otherwise one run
// for a scheduler or an administrator, which shows a window only to offer a release.
//
// Contract:
// - ParseCommandLine takes the arguments after the program's name. Anything it does not know,
//   an option given twice, two runs at once, or --close-program without --install raises
//   ECommandLine with a one-line reason; the program then prints it with the help and exits with
//   kExitUsage.
// - The exit codes below are the program's whole vocabulary; CommandLineHelp documents them.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace lumen {

enum class TRunMode {
  Window,      // no argument: the update window
  Background,  // --background: quiet unless a release is offered to this installation
  Check,       // --check: no window; the exit code says whether a release is available
  Install,     // --install: no window and no question; installs what is available
  Help,        // --help
};

struct TCommandLine {
  TRunMode mode = TRunMode::Window;
  // --install only: ask the running program to close, as Yes on the window's question does.
  bool closeProgram = false;
};

class ECommandLine : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit codes. A run that exits with anything but kExitInstalled after --install changed nothing
// of the installed program.
inline constexpr int kExitOk = 0;          // --check: current; the window and --background: ended
inline constexpr int kExitInstalled = 0;   // --install: installed
inline constexpr int kExitFailed = 1;      // could not confirm or could not install
inline constexpr int kExitUsage = 2;       // the command line is not understood
inline constexpr int kExitAvailable = 10;  // --check: a release is available
inline constexpr int kExitCurrent = 11;    // --install: current already, nothing to do
inline constexpr int kExitBusy = 12;       // --install: the program runs and was not closed

TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text --help prints: usage, options and exit codes.
std::string CommandLineHelp();

}  // namespace lumen
