// Parsing of the updater's command line and its help text; see command_line.h.
#include "app/command_line.h"

#include <optional>

namespace lumen {
namespace {

// Maps the three run options to their modes and anything else to nullopt, so the parser can treat
// them as one group of which only one may be given; --help and --close-program are handled by the
// caller.
std::optional<TRunMode> ModeOption(const std::string& arg) {
  if (arg == "--background") return TRunMode::Background;
  if (arg == "--check") return TRunMode::Check;
  if (arg == "--install") return TRunMode::Install;
  return std::nullopt;
}

}  // namespace

// Walks every argument once, in order, and throws at the first unknown option or bare argument, so
// such errors win even over --help. Example: {"--help","x"} throws "unexpected argument x".
TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  // Keeps the spelling of the mode option already seen so the error can name it: "--check" then
  // "--install" gives "--check and --install cannot be combined", while "--check" twice gives
  // "--check is given twice".
  std::optional<std::string> mode;
  // Kept apart from line.mode because it may come before or after --install; it is checked against
  // the mode only after the loop.
  bool closeProgram = false;
  bool help = false;
  for (const std::string& arg : args) {
    if (arg == "--help") {
      help = true;
    } else if (const std::optional<TRunMode> m = ModeOption(arg)) {
      if (mode) {
        throw ECommandLine(*mode == arg ? arg + " is given twice"
                                        : *mode + " and " + arg + " cannot be combined");
      }
      mode = arg;
      line.mode = *m;
    } else if (arg == "--close-program") {
      if (closeProgram) throw ECommandLine("--close-program is given twice");
      closeProgram = true;
    } else if (arg.starts_with("-")) {
      throw ECommandLine("unknown option " + arg);
    } else {
      throw ECommandLine("unexpected argument " + arg);
    }
  }
  // Help wins over every run it is given with, but not over what cannot be read at all.
  if (help) return TCommandLine{TRunMode::Help, false};
  // Example: {"--close-program","--check"} throws here, while {"--close-program","--help"} has
  // already returned Help above with closeProgram false.
  if (closeProgram && line.mode != TRunMode::Install) {
    throw ECommandLine("--close-program goes with --install only");
  }
  // Set only after the check, so a returned line never pairs closeProgram with a mode other than
  // Install.
  line.closeProgram = closeProgram;
  return line;
}

std::string CommandLineHelp() {
  // The exit statuses listed here must stay equal to the kExit constants in command_line.h;
  // changing one means changing the other.
  return "usage: lumen-updater                     the update window\n"
         "       lumen-updater --background        check quietly; show the window only to offer\n"
         "                                         a release to this installation\n"
         "       lumen-updater --check             check without a window\n"
         "       lumen-updater --install [--close-program]\n"
         "                                         download, verify and install without a window\n"
         "                                         or a question\n"
         "       lumen-updater --help\n"
         "\n"
         "--background is meant to be started by the program at its start or by the system's\n"
         "scheduler: when the program is current, or the check cannot be completed, it ends\n"
         "without showing anything.\n"
         "--install changes nothing while Lumen_Courier.exe runs, unless --close-program is\n"
         "given: it then asks the program to close, as Yes on the window's question does, and\n"
         "starts it again once the new one is in place.\n"
         "A release that its publisher rolls out to a share of installations is offered to\n"
         "--background, --check and --install only where this installation falls within the\n"
         "share; the window always offers it.\n"
         "Runs without a window, and failures with one, are written to lumen-updater.log beside\n"
         "the updater (the previous part in lumen-updater.log.1).\n"
         "\n"
         "Exit status:\n"
         "   0  --check: the program is current; --install: installed\n"
         "   1  the check could not be completed or the installation failed (the reason is in\n"
         "      the log and on standard error); nothing was changed\n"
         "   2  the command line is not understood\n"
         "  10  --check: a release is available\n"
         "  11  --install: the program is current already; nothing to do\n"
         "  12  --install: the program is running and was not closed; nothing was changed\n";
}

}  // namespace lumen
